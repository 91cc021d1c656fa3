#pragma once

// Picking a picture and uploading it, for the editors that attach one to a
// resource (a vote option's picture, the like picture). The host's picker
// gives a local file; the service is asked for an image signature, whose
// success alone opens the way; the file is uploaded with the streamer token
// in the query; the reply's `data.url` is the picture's address on the
// content network. Every failure shows "图片上传失败"; a missing streamer
// token stops silently.
//
// Each sequence reports to the callbacks it was started with, so with
// several uploads pending the last one to complete wins. Callbacks run only
// while `guard` is open: completions after the editor closed do nothing.

#include <functional>
#include <string>

#include "console/console_context.h"
#include "foundation/callback_guard.h"

namespace tulva::console {

struct PictureUpload {
  // The picker returned a file, before any request (the like editor's
  // loading look).
  std::function<void()> picked;
  // The upload succeeded: the picture's address.
  std::function<void(const std::string& url)> uploaded;
  // The sequence ended without a picture: the picker, the signature request
  // or the upload failed (after the toast), or there is no streamer token.
  std::function<void()> failed;
};

void pickAndUploadPicture(ConsoleContext& ctx, const CallbackGuard& guard, PictureUpload report);

}  // namespace tulva::console
