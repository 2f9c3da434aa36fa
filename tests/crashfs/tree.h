#pragma once

// The simulated disk: every file and folder in two states, what the
// running programs see (the page cache) and what a crash would leave (the
// disk). Inode numbers are indexes into a fixed table and are never reused.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr uint64_t MAX_INODES = 512;
constexpr size_t FILE_CAP = 16384;  // bytes of one file
constexpr size_t NAME_CAP = 256;    // a name and its '\0'
constexpr uint64_t ROOT = 1;        // FUSE's root inode

struct file_state {
	mode_t mode;
	size_t size;
	char data[FILE_CAP];
};

struct inode {
	bool used;
	file_state now;   // as the programs see it
	file_state disk;  // as it was at its last fsync
};

extern inode inodes[MAX_INODES];

// Makes the root folder, empty in both states.
void tree_init();

// A new inode (mode says file or folder), or 0 when the table is full.
uint64_t new_inode(mode_t mode);

// The live folder entry name in parent: its inode, or 0.
uint64_t find_entry(uint64_t parent, const char *name);

// Adds (or, with child 0, removes) the live entry name in parent. False
// when the table of entries is full.
bool set_entry(uint64_t parent, const char *name, uint64_t child);

// Moves the live entry parent/name to newparent/newname, which must
// not exist.
void move_entry(uint64_t parent, const char *name, uint64_t newparent,
    const char *newname);

// True if the live folder has no entry.
bool is_empty(uint64_t folder);

// Calls fn(child, name, offset) for the live entries of folder from offset
// on, until fn returns false.
void list_entries(uint64_t folder, long offset,
    bool (*fn)(void *arg, uint64_t child, const char *name, long next),
    void *arg);

// The flush points. fsync and fdatasync put the file's text and size on
// the disk (fsync its mode too); fsyncdir puts the folder's whole list of
// names there, as it is now. Each then writes the disk's tree to the next
// numbered file in the snapshot folder. False if that write failed.
bool flush_file(uint64_t ino, bool datasync);
bool flush_folder(uint64_t ino);

// syncfs or sync, as the harness passes them on: every file's text, size
// and mode and every folder's names go to the disk. Then writes the next
// snapshot, as a flush does.
bool flush_all();

// What a crash could leave after a change of names in a folder, at worst:
// every folder's names written back, no file's text past its last flush.
// Writes a snapshot headed "names written back after OP PATH", PATH
// being parent's and name. False if that write failed.
bool names_written_back(const char *op, uint64_t parent, const char *name);

// The folder the snapshots go to.
void set_snapshot_folder(const char *path);
