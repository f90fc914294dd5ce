// The audio test's texts that depend on the system. On Linux nothing asks twice and no settings
// pane belongs to Quornvale, so its texts point to the desktop's own sound settings.
import type { PlatformKind } from "../../shared/platform";

const voiceHintMac = "Nothing heard from your microphone yet. If macOS didn't ask, it's switched off for Quornvale.";
const otherHintMac =
  "Nothing heard from the computer yet. With sound playing, a flat bar means macOS isn't letting Quornvale hear it.";

export interface AudioTestTexts {
  intro: string;
  voiceHint: string;
  otherHint: string;
  /** Whether the hints offer the system's privacy settings. */
  settings: boolean;
}

export const audioTestTexts: Record<PlatformKind, AudioTestTexts> = {
  mac: {
    intro:
      "macOS will ask twice: once for the microphone, once for system audio. Say yes to both. Nothing is recorded; audio is transcribed and discarded.",
    voiceHint: voiceHintMac,
    otherHint: otherHintMac,
    settings: true,
  },
  linux: {
    intro: "Your desktop may ask for microphone access. Say yes. Nothing is recorded; audio is transcribed and discarded.",
    voiceHint:
      "Nothing heard from your microphone yet. Check that the right microphone is chosen above and that it is not muted in your sound settings.",
    otherHint:
      "Nothing heard from the computer yet. With sound playing, a flat bar means the sound is not reaching Quornvale: check that it plays through this computer's sound settings.",
    settings: false,
  },
  other: {
    intro: "Windows may ask for microphone access. Say yes. Nothing is recorded; audio is transcribed and discarded.",
    voiceHint: voiceHintMac,
    otherHint: otherHintMac,
    settings: false,
  },
};
