// The choice of the meeting application whose audio is the other side. "" stands for everything
// playing on the computer.
import type { MeetingApp } from "../../shell/types";

/** After each poll: with nothing chosen, the first detected application is chosen. */
export function autoChoice(choice: string, apps: MeetingApp[]): string {
  return choice === "" && apps[0] ? apps[0].kind : choice;
}

/** The process ids to capture; the empty list, all system audio, when no application has the kind. */
export function pidsFor(choice: string, apps: MeetingApp[]): number[] {
  return apps.find((app) => app.kind === choice)?.pids ?? [];
}
