// What the kit needs to know about the web view it runs in.

/** macOS: the user-agent text names a Macintosh and the device reports fewer than two touch points. */
export function isMacHost(userAgent: string, maxTouchPoints: number): boolean {
  return userAgent.includes("Macintosh") && maxTouchPoints < 2;
}

export function currentHostIsMac(): boolean {
  if (typeof navigator === "undefined") return false;
  return isMacHost(navigator.userAgent, navigator.maxTouchPoints ?? 0);
}
