// Fuzzes the multi-byte and UTF-16 decoders: the first byte of the input
// picks the decoder (1 to 9, in the order of decode.h), the rest is the text. The text is decoded whole, then
// in two pieces cut where the second byte says, then a byte at a time, so
// that a piece of /L ends at every offset; each piece on the heap with
// exactly its bytes, and its output with exactly the room promised, so
// that AddressSanitizer sees any read or write past them; and cut after
// every byte that leaves the decoder holding nothing, each piece from a
// decoder's start. All must give the same text and count.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "encode.h"

static void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "decode_fuzz: %s\n", what);
		std::abort();
	}
}

struct decoded {
	std::string text;
	int32_t count;
};

// Decodes text in pieces that end at each of cuts, the last at its end.
static decoded
decode_pieces(uint8_t kind, const std::string &text,
    const std::vector<size_t> &cuts)
{
	decoder d = start_decoder(kind);
	decoded r = {"", 0};
	size_t at = 0;

	for (size_t k = 0; k <= cuts.size(); k++) {
		size_t end = k < cuts.size() ? cuts[k] : text.size();
		size_t size = end - at;
		std::vector<unsigned char> piece(text.begin() +
		    static_cast<std::ptrdiff_t>(at), text.begin() +
		    static_cast<std::ptrdiff_t>(end));
		std::vector<char> out(8 * size + DECODER_SLACK + 1);
		char *stop = decode_text(d, piece.data(),
		    static_cast<uint32_t>(size), out.data(), r.count,
		    k == cuts.size());
		check(*stop == '\0', "text not ended");
		r.text.append(out.data(), stop);
		at = end;
	}
	check(d.pending_count == 0, "bytes left to read again");
	return r;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size - 2 > MAX_INPUT_BYTES)
		return -1;
	// 1 to 9 name the decoders of decode.h in order (0 is 9).
	auto kind = static_cast<uint8_t>(DECODE_UTF8 + (data[0] + 8) %
	    (DECODE_EUC_KR - DECODE_UTF8 + 1));
	std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

	decoded whole = decode_pieces(kind, text, {});
	decoded two = decode_pieces(kind, text, {data[1] % (text.size() + 1)});
	check(two.text == whole.text && two.count == whole.count,
	    "two pieces differ from the whole");
	if (text.size() <= 4096) {
		std::vector<size_t> every;
		for (size_t i = 0; i <= text.size(); i++)
			every.push_back(i);
		decoded bytes = decode_pieces(kind, text, every);
		check(bytes.text == whole.text && bytes.count == whole.count,
		    "a byte at a time differs from the whole");
	}
	// Cut right after every byte that leaves the decoder holding nothing,
	// each piece decoded from a decoder's start, as /L may decode them.
	uint8_t below = resync_below(kind);
	if (below != 0) {
		decoded apart = {"", 0};
		size_t at = 0;
		for (size_t i = 0; i <= text.size(); i++) {
			if (i < text.size() &&
			    static_cast<unsigned char>(text[i]) >= below)
				continue;
			size_t end = i < text.size() ? i + 1 : i;
			decoded piece = decode_pieces(kind, text.substr(at,
			    end - at), {});
			apart.text += piece.text;
			apart.count += piece.count;
			at = end;
		}
		check(apart.text == whole.text && apart.count == whole.count,
		    "pieces cut after a resync byte differ from the whole");
	}
	// Every reference is one "&#" in the text; the text's own ASCII may
	// hold more.
	int32_t marks = 0;
	for (size_t i = 0; i + 1 < whole.text.size(); i++)
		marks += whole.text[i] == '&' && whole.text[i + 1] == '#';
	check(whole.count >= 0 && whole.count <= marks,
	    "count past the references");
	// At most 8 characters a byte, past what a decoder holds.
	check(whole.text.size() <= 8 * text.size() + DECODER_SLACK,
	    "text past its room");
	return 0;
}
