// The web view's platform text decides a few texts of both windows and the device label sent with
// a sign-in code. Like everything in shared/, it imports nothing of the page.

export type PlatformKind = "mac" | "linux" | "other";

/** The web view's platform text, or "" when it has none. */
export function platformText(): string {
  return typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
}

export function platformKind(text: string = platformText()): PlatformKind {
  const lower = text.toLowerCase();
  if (lower.includes("mac")) return "mac";
  if (lower.includes("linux")) return "linux";
  return "other";
}
