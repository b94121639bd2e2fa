import { describe, expect, it, vi } from "vitest";
import { UpdateController, type UpdateAdapter } from "../shared/update/controller";
import { runManualCheck } from "./updates";

describe("manual check", () => {
  it.each([
    ["not allowed", false, null, "Update service is not configured in this build.", "error", false],
    ["up to date", true, null, "You are on the latest version.", "info", true],
    ["available", true, "0.13.0", "Version 0.13.0 available — confirm in the dialog.", "info", true],
    ["failed", true, "throw", "Update check failed. Please check the network and try again.", "error", true],
  ] as const)("%s", async (_name, allowed, found, text, kind, ran) => {
    const adapter: UpdateAdapter = {
      check: vi.fn(async () => {
        if (found === "throw") throw new Error("offline");
        return found === null ? null : { version: found };
      }),
      downloadAndInstall: vi.fn(async () => undefined),
      relaunch: vi.fn(async () => undefined),
    };
    const toast = vi.fn();
    const checking: boolean[] = [];
    await runManualCheck({
      controller: new UpdateController(adapter),
      checkAllowed: allowed,
      language: "en",
      toast,
      setChecking: (value) => checking.push(value),
    });
    expect(toast).toHaveBeenCalledWith(text, kind);
    expect(checking).toEqual(ran ? [true, false] : []);
    expect(adapter.check).toHaveBeenCalledTimes(ran ? 1 : 0);
  });
});
