#pragma once

struct sqlite3_vfs;

namespace tulva::service {

// Makes SQLite's default file layer one that writes each commit's log frames
// with one system call. SQLite writes a frame of the write-ahead log as two
// writes (its header, then the page), so a commit of thirty pages was sixty
// writes, and every write pays the file system's per-call costs (the inode's
// lock, its times, the journal): a fifth of the writer's time. Here a log
// file's contiguous writes are gathered in memory and written together when
// the commit's last frame is complete, before SQLite publishes the commit to
// readers, and before anything else touches the file (a read, a sync, its
// size, closing it). A failed write fails the commit it belongs to, as
// SQLite's own write would. Every other file, and every other call, goes
// straight to the default layer. Call before the first connection opens.
//
// It relies on the order in which SQLite writes the log: a commit's frames
// in file order, each header (whose database size is nonzero only in the
// commit's last frame) just before its page, and readers told of the commit
// only afterwards, through the shared-memory index behind xShmBarrier.
void installLogGatheringVfs();

// The same layer over `beneath`, registered as `name`: tests put a disk that
// fails on demand beneath it.
void registerLogGatheringVfs(sqlite3_vfs* beneath, const char* name, bool makeDefault);

}  // namespace tulva::service
