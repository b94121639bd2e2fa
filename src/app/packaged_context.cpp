#include "src/app/packaged_context.h"

#include "src/base/app_identity.h"
#include "src/base/window_labels.h"

namespace varnel {

desktop::PackagedContext packaged_context() {
  desktop::PackagedContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.main_binary_name = "varnel_app";
  ctx.version = std::string(kAppVersion);
  ctx.identifier = std::string(kAppIdentifier);
  ctx.page_scheme = std::string(kPageScheme);
  ctx.description = "Screen capture, annotation and pinned images for the desktop";
  ctx.authors = "The Varnel developers";
  ctx.account_origin = "https://account.varnel.app";
  ctx.update_endpoint = "https://updates.varnel.app/updates/varnel/latest.json";
  // The updater's minisign public key (key id B48716F72D05B02B). Its secret key is kept off the repository by
  // whoever signs releases; a release package (a ustar tar of every installed file, named relative to the install
  // prefix: `tar --format=ustar -C <prefix> -cf varnel-<version>-linux-x86_64.tar bin lib share` after
  // `cmake --install build --prefix <prefix>` into an empty prefix) is signed with
  //   minisign -S -s varnel-update.key -m varnel-<version>-linux-x86_64.tar
  // and the text of the .minisig file written beside it goes into the feed's "signature" (desktop/update_feed.h).
  // The file name is part of the signed trusted comment and names the version: the updater installs a package only
  // under exactly this name for the version the feed offers.
  ctx.update_public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjQ4NzE2RjcyRDA1QjAyQgpSV1Fyc0FVdDl4YUh0RkpDc0dZV3Ru"
      "ZGJIZ1Y1Tjg2N1lqaGd5dXFoWWMwTjFBa21yQ3J2Qk81SAo=";
  ctx.update_files.assign(kInstalledFiles.begin(), kInstalledFiles.end());
  ctx.update_package_stem = "varnel";
  ctx.deep_link_schemes = {"varnel"};
  // Built by the pages' build on its own (BUTTON_REPORT_FILE in pages/vite.config.ts).
  ctx.button_report_script = "/framework/button-report.js";
  ctx.devtools_variable = "VARNEL_DEVTOOLS";
  ctx.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; connect-src 'self' ipc: " +
      std::string(desktop::kIpcOrigin) + " " + ctx.account_origin +
      "; font-src 'self' data:; object-src 'none'; base-uri 'self'";

  // The settings window has no native title bar on this platform: its page header is the drag region with
  // its own buttons, and a close request only hides it.
  desktop::WindowOptions settings;
  settings.label = kSettingsLabel;
  settings.url = "/settings/index.html";
  settings.title = ctx.product_name;
  settings.size = {880, 640};
  settings.min_size = desktop::LogicalSize{760, 520};
  settings.visible = true;
  settings.focused = true;
  settings.focusable = true;
  settings.resizable = true;
  settings.maximizable = true;
  settings.minimizable = true;
  settings.decorations = false;
  settings.skip_taskbar = true;
  settings.transparent = false;
  settings.close_behavior = desktop::CloseBehavior::Hide;
  ctx.windows.push_back(std::move(settings));
  return ctx;
}

}  // namespace varnel
