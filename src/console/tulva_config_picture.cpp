/*
 * Runs the picture sequence as a chain of callbacks: pick a file, read the cached streamer token,
 * request a signature, upload the file, report the url. Each step starts only once the one before
 * has succeeded. The shared `PictureUpload` carries the caller's handlers through the chain, and
 * `picked` runs before either outcome of a chosen file.
 */
#include "console/tulva_config_picture.h"

#include <memory>
#include <optional>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"

namespace tulva::console {

namespace {

// The toast appears even when the caller supplied no `failed` handler.
void uploadFailed(ConsoleContext& ctx, const PictureUpload& report) {
  ctx.page.host.toast(str::TULVA_CONFIG_UPLOAD_PIC_HINT);
  if (report.failed) report.failed();
}

void upload(ConsoleContext& ctx, const CallbackGuard& guard, const std::string& path,
            const std::string& token, std::shared_ptr<PictureUpload> report) {
  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::upload;
  request.url = ctx.page.http.TULVA_HTTP_UPLOAD_IAMGE;
  request.query["streamer_token"] = token;
  request.filePath = path;
  ctx.page.host.send(std::move(request),
                     guard.wrap([&ctx, report](const Json& raw, const Json& error) {
                       const Json reply = toTable(raw);
                       const Json* data = rec::object(reply, "data");
                       // A reply without a `data` object yields no url and so counts as failed
                       // below, even if it reports success.
                       const std::optional<std::string> url =
                           data != nullptr ? rec::text(*data, "url") : std::nullopt;
                       if (!error.is_null() || !rec::isSuccess(reply) || !url || url->empty()) {
                         return uploadFailed(ctx, *report);
                       }
                       if (report->uploaded) report->uploaded(*url);
                     }));
}

}  // namespace

void pickAndUploadPicture(ConsoleContext& ctx, const CallbackGuard& guard, PictureUpload report) {
  // Shared because the callbacks outlive this call; `ctx` and `guard` are captured by reference
  // and must outlive the sequence.
  auto shared = std::make_shared<PictureUpload>(std::move(report));
  ctx.page.host.openImagePicker(guard.wrap([&ctx, &guard, shared](std::optional<std::string> path) {
    // Reports a failure without `picked` having run, so callers must not assume the two come in
    // pairs.
    if (!path || path->empty()) return uploadFailed(ctx, *shared);
    if (shared->picked) shared->picked();
    const std::optional<std::string> token =
        ctx.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
    if (!token) {
      // Silent, but the sequence is over.
      if (shared->failed) shared->failed();
      return;
    }
    platform::HttpRequest request;
    request.url = ctx.page.http.TULVA_HTTP_GET_IMAGE_SIGNATURE;
    request.form["streamer_token"] = *token;
    // Path and token are copied into the callback, since the picker callback's locals are gone
    // when the reply arrives.
    ctx.page.host.send(std::move(request),
                       guard.wrap([&ctx, &guard, shared, file = *path, token = *token](
                                      const Json& raw, const Json& error) {
                         if (!error.is_null() || !rec::isSuccess(toTable(raw))) {
                           return uploadFailed(ctx, *shared);
                         }
                         upload(ctx, guard, file, token, shared);
                       }));
  }));
}

}  // namespace tulva::console
