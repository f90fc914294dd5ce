// The rules of sign-in codes: the shape the sign-in screen accepts, the device label the service
// records with a code, and the code a sign-in link carries.
import { platformText } from "../../shared/platform";

export const codeTexts = {
  malformed: "That doesn't look like a code. It's 10 letters and numbers.",
  refused: "That code didn't work. Get a fresh one from the website.",
  notKept:
    "Your sign-in couldn't be kept: this computer's keyring refused it. Sign in again, and unlock the keyring if it asks.",
} as const;

const codeLength = 10;

/** Whether a typed code has exactly 10 ASCII letters and digits, whatever separates them. */
export function looksLikeCode(text: string): boolean {
  return text.replace(/[^A-Za-z0-9]/g, "").length === codeLength;
}

/** How the service names this device in the account's list of signed-in apps. */
export function deviceLabel(platform: string = platformText()): string {
  const lower = platform.toLowerCase();
  if (lower.includes("mac")) return "Mac app";
  if (lower.includes("win")) return "Windows app";
  return "Desktop app";
}

/** The code a sign-in link carries in its query, or null for a text that is no URL or has none. */
export function codeFromLink(link: unknown): string | null {
  if (typeof link !== "string") return null;
  try {
    return new URL(link).searchParams.get("code") || null;
  } catch {
    return null;
  }
}
