import { describe, expect, it } from "vitest";
import { codeFromLink, deviceLabel, looksLikeCode } from "./code";
import { platformKind } from "../../shared/platform";

describe("looksLikeCode", () => {
  it.each([
    ["two groups of five joined by a hyphen", "ab3de-9xk2q", true],
    ["ten letters and digits", "AB3DE9XK2Q", true],
    ["spaces and dots between", " AB3 DE.9XK 2Q ", true],
    ["nine with a hyphen", "AB3DE-9XK2", false],
    ["eleven", "AB3DE-9XK2QZ", false],
    ["letters outside ASCII do not count", "ÄB3DE-9XK2Q", false],
    ["empty", "", false],
  ])("%s", (_name, text, expected) => {
    expect(looksLikeCode(text)).toBe(expected);
  });
});

describe("platform", () => {
  it.each([
    ["MacIntel", "Mac app", "mac"],
    ["macOS", "Mac app", "mac"],
    ["Win32", "Windows app", "other"],
    ["Linux x86_64", "Desktop app", "linux"],
    ["", "Desktop app", "other"],
    ["iPhone", "Desktop app", "other"],
  ])("%j is labelled %s and counts as %s", (platform, label, kind) => {
    expect(deviceLabel(platform)).toBe(label);
    expect(platformKind(platform)).toBe(kind);
  });
});

describe("codeFromLink", () => {
  it.each([
    ["quornvale://auth?code=AB3DE-9XK2Q", "AB3DE-9XK2Q"],
    ["quornvale://auth/done?state=1&code=ab%2Dcd", "ab-cd"],
    ["quornvale://auth?state=1", null],
    ["quornvale://auth?code=", null],
    ["not a url", null],
    ["", null],
    [42, null],
    [null, null],
  ])("%j gives %j", (link, code) => {
    expect(codeFromLink(link)).toBe(code);
  });
});
