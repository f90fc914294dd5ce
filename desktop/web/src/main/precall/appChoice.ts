// The choice of the meeting application whose audio is the other side. "" stands for everything
// playing on the computer.
import type { MeetingApp } from "../../shell/types";

/**
 * After each poll: until the rep has chosen, an empty choice takes the first detected application.
 * The rep's own choice stands, "Anything playing on this computer" included.
 */
export function autoChoice(choice: string, apps: MeetingApp[], repChose: boolean): string {
  return !repChose && choice === "" && apps[0] ? apps[0].kind : choice;
}

/** The process ids to capture; the empty list, all system audio, when no application has the kind. */
export function pidsFor(choice: string, apps: MeetingApp[]): number[] {
  return apps.find((app) => app.kind === choice)?.pids ?? [];
}
