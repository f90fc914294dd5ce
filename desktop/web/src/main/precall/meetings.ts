// How the day's meetings read on the pre-call screen: the shown time, who it is with, the link to
// join and whether the meeting is close enough to now to stand out.
import type { Meeting } from "../../service/shapes";

/** A meeting stands out from 15 minutes before its start … */
const soonAheadMs = 15 * 60_000;
/** … until an hour after it, both limits excluded. */
const soonPastMs = 60 * 60_000;

/** The "when" text without a leading weekday: a word of letters followed by a comma and a space. */
export function whenText(when: string): string {
  return when.replace(/^\p{L}+, /u, "");
}

export function withWhom(meeting: Meeting): string {
  const person = meeting.contact?.name || "Prospect";
  return meeting.company?.name ? `${person}, ${meeting.company.name}` : person;
}

/** Whether the meeting starts less than 15 minutes from now or started less than an hour ago. */
export function isSoon(startsAt: string, now: number): boolean {
  const ahead = Date.parse(startsAt) - now; // NaN for a missing or unreadable date: never soon
  return ahead < soonAheadMs && -ahead < soonPastMs;
}

/**
 * The meeting's link when it is a web address. Meetings come from calendars that anyone can write
 * to, so a link of any other scheme is not handed to the system's opener.
 */
export function joinLink(meeting: Meeting): string | null {
  if (!meeting.join_url) return null;
  try {
    const { protocol } = new URL(meeting.join_url);
    return protocol === "https:" || protocol === "http:" ? meeting.join_url : null;
  } catch {
    return null;
  }
}
