#include "log_gathering_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace tulva::service {

namespace {

// A frame of the log is a 24-byte header and a page; the header of the last
// frame of a commit holds the database's size in pages after it (bytes 4 to
// 7), the others zero.
constexpr int kFrameHeaderBytes = 24;
// Beyond this much, gathered writes go out without waiting for the commit's
// end (a transaction too large for the page cache writes frames early).
constexpr std::size_t kMaxGatheredBytes = 4 << 20;
// Handed to the default layer at most this much at a time: it writes under
// 128 KiB a system call, and takes what is left over a multiple of that for
// a full disk.
constexpr std::size_t kMaxWriteBytes = 124 << 10;

// A registered layer: SQLite's table first, so SQLite's pointer to it is
// ours, then the layer it writes through.
struct GatheringVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* beneath;
};

sqlite3_vfs* beneath(sqlite3_vfs* vfs) {
  return reinterpret_cast<GatheringVfs*>(vfs)->beneath;
}

// The log file whose writes this thread has gathered, if any: a connection
// runs on one thread at a time, and publishes a commit on the same thread.
thread_local struct GatheringFile* gatheredHere = nullptr;

struct GatheringFile {
  sqlite3_file base;  // first: SQLite sees this struct as its sqlite3_file
  sqlite3_file* real;
  bool log;
  std::vector<char>* pending;  // writes not yet made, contiguous from pendingAt
  sqlite3_int64 pendingAt;
  // Where the page that completes the commit being written starts, or -1.
  sqlite3_int64 commitPageAt;
};

GatheringFile* gathering(sqlite3_file* file) {
  return reinterpret_cast<GatheringFile*>(file);
}

// The default layer's file under `file`, for the calls that go straight to it.
sqlite3_file* real(sqlite3_file* file) {
  return gathering(file)->real;
}

int flush(GatheringFile* file) {
  if (!file->pending || file->pending->empty()) return SQLITE_OK;
  if (gatheredHere == file) gatheredHere = nullptr;
  int rc = SQLITE_OK;
  const std::vector<char>& pending = *file->pending;
  for (std::size_t done = 0; done < pending.size() && rc == SQLITE_OK; done += kMaxWriteBytes) {
    const std::size_t amount = std::min(kMaxWriteBytes, pending.size() - done);
    rc = file->real->pMethods->xWrite(file->real, pending.data() + done, static_cast<int>(amount),
                                      file->pendingAt + static_cast<sqlite3_int64>(done));
  }
  file->pending->clear();
  return rc;
}

int gatherClose(sqlite3_file* f) {
  GatheringFile* file = gathering(f);
  const int flushed = flush(file);
  const int closed = file->real->pMethods->xClose(file->real);
  if (gatheredHere == file) gatheredHere = nullptr;
  delete file->pending;
  file->pending = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int gatherRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xRead(file->real, out, amount, offset);
}

int gatherWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  GatheringFile* file = gathering(f);
  if (!file->log) return file->real->pMethods->xWrite(file->real, data, amount, offset);
  std::vector<char>& pending = *file->pending;
  if (!pending.empty() && offset != file->pendingAt + static_cast<sqlite3_int64>(pending.size())) {
    if (int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  if (pending.empty()) file->pendingAt = offset;
  gatheredHere = file;
  const char* bytes = static_cast<const char*>(data);
  try {
    pending.insert(pending.end(), bytes, bytes + amount);
  } catch (const std::bad_alloc&) {
    if (int rc = flush(file); rc != SQLITE_OK) return rc;
    return file->real->pMethods->xWrite(file->real, data, amount, offset);
  }
  if (amount == kFrameHeaderBytes) {
    std::uint32_t sizeAfterCommit = 0;
    for (int i = 4; i < 8; ++i) {
      sizeAfterCommit = (sizeAfterCommit << 8) | static_cast<unsigned char>(bytes[i]);
    }
    file->commitPageAt = sizeAfterCommit != 0 ? offset + kFrameHeaderBytes : -1;
    return SQLITE_OK;
  }
  // The commit is complete: it goes to the file before SQLite tells readers of it.
  if (offset == file->commitPageAt || pending.size() >= kMaxGatheredBytes) {
    file->commitPageAt = -1;
    return flush(file);
  }
  return SQLITE_OK;
}

int gatherTruncate(sqlite3_file* f, sqlite3_int64 size) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xTruncate(file->real, size);
}

int gatherSync(sqlite3_file* f, int flags) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xSync(file->real, flags);
}

int gatherFileSize(sqlite3_file* f, sqlite3_int64* size) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xFileSize(file->real, size);
}

int gatherLock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xLock(real(f), level);
}

int gatherUnlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}

int gatherCheckReservedLock(sqlite3_file* f, int* reserved) {
  return real(f)->pMethods->xCheckReservedLock(real(f), reserved);
}

int gatherFileControl(sqlite3_file* f, int op, void* arg) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xFileControl(file->real, op, arg);
}

int gatherSectorSize(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}

int gatherDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

int gatherShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}

int gatherShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}

// SQLite publishes a commit to readers behind this barrier. Nothing is left
// gathered here in the order SQLite writes: a commit's frames went out, with
// any failure returned to the commit, when its last page was written, and no
// padding frames follow it on a file the layer beneath declares power-safe to
// overwrite, as the default one does. Should a write wait here all the same,
// it goes out now; a barrier cannot fail, so when that write fails the
// process stops rather than tell readers of frames that are not in the file.
void gatherShmBarrier(sqlite3_file* f) {
  if (gatheredHere != nullptr && flush(gatheredHere) != SQLITE_OK) {
    std::fprintf(stderr, "tulva-service: writing the write-ahead log failed; stopping\n");
    std::abort();
  }
  real(f)->pMethods->xShmBarrier(real(f));
}

int gatherShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}

int gatherFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  GatheringFile* file = gathering(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xFetch(file->real, offset, amount, out);
}

int gatherUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

const sqlite3_io_methods kGatheringMethods = {
    3,
    gatherClose,
    gatherRead,
    gatherWrite,
    gatherTruncate,
    gatherSync,
    gatherFileSize,
    gatherLock,
    gatherUnlock,
    gatherCheckReservedLock,
    gatherFileControl,
    gatherSectorSize,
    gatherDeviceCharacteristics,
    gatherShmMap,
    gatherShmLock,
    gatherShmBarrier,
    gatherShmUnmap,
    gatherFetch,
    gatherUnfetch,
};

int gatherOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  GatheringFile* file = gathering(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  file->pending = nullptr;
  file->pendingAt = 0;
  file->commitPageAt = -1;
  file->base.pMethods = nullptr;
  sqlite3_vfs* below = beneath(vfs);
  const int rc = below->xOpen(below, name, file->real, flags, outFlags);
  if (rc != SQLITE_OK || file->real->pMethods == nullptr) return rc;
  // Every file the default layer opens speaks version 3 on this system.
  if (file->real->pMethods->iVersion < 3) {
    file->real->pMethods->xClose(file->real);
    return SQLITE_CANTOPEN;
  }
  if (file->log) {
    file->pending = new (std::nothrow) std::vector<char>();
    if (!file->pending) {
      file->real->pMethods->xClose(file->real);
      return SQLITE_NOMEM;
    }
  }
  file->base.pMethods = &kGatheringMethods;
  return SQLITE_OK;
}

}  // namespace

void registerLogGatheringVfs(sqlite3_vfs* below, const char* name, bool makeDefault) {
  // SQLite keeps the registered tables for the life of the process.
  static std::mutex mutex;
  static std::forward_list<GatheringVfs> layers;
  std::lock_guard lock(mutex);
  GatheringVfs& layer = layers.emplace_front();
  // The layer beneath's own calls (delete, access, time...) serve this layer
  // unchanged; only opening a file is this layer's.
  layer.vfs = *below;
  layer.beneath = below;
  layer.vfs.szOsFile = static_cast<int>(sizeof(GatheringFile)) + below->szOsFile;
  layer.vfs.zName = name;
  layer.vfs.pNext = nullptr;
  layer.vfs.xOpen = gatherOpen;
  if (sqlite3_vfs_register(&layer.vfs, makeDefault ? 1 : 0) != SQLITE_OK) {
    throw std::runtime_error("cannot install the log-gathering file layer");
  }
}

void installLogGatheringVfs() {
  sqlite3_vfs* defaultVfs = sqlite3_vfs_find(nullptr);
  if (!defaultVfs) throw std::runtime_error("SQLite has no file layer");
  registerLogGatheringVfs(defaultVfs, "tulva-log-gathering", true);
}

}  // namespace tulva::service
