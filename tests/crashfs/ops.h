#pragma once

// crashfs's FUSE operations: those on names are in names.cc, the others
// in crashfs.cc, with the two functions they share.

#define FUSE_USE_VERSION 312

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <cstdint>

// The live attributes of ino.
void fill_attr(uint64_t ino, struct stat *st);

// Answers a lookup (or a name made) with ino and its attributes.
void reply_entry(fuse_req_t req, uint64_t ino);

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name);
void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode);
void op_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode,
    fuse_file_info *fi);
void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char *name);
void op_unlink(fuse_req_t req, fuse_ino_t parent, const char *name);
void op_rename(fuse_req_t req, fuse_ino_t parent, const char *name,
    fuse_ino_t newparent, const char *newname, unsigned int flags);
void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
    fuse_file_info *fi);
