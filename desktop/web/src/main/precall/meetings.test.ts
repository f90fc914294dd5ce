import { describe, expect, it } from "vitest";
import type { Meeting } from "../../service/shapes";
import { autoChoice, pidsFor } from "./appChoice";
import { isSoon, joinLink, whenText, withWhom } from "./meetings";

const meeting = (fields: Partial<Meeting>): Meeting => ({ id: "m1", starts_at: "", when: "", ...fields });

describe("a meeting row", () => {
  it.each([
    ["Tuesday, 10:30 AM", "10:30 AM"],
    ["Mié, 10:30", "10:30"],
    ["10:30 AM", "10:30 AM"],
    ["Tuesday 10:30", "Tuesday 10:30"],
    ["In 5 minutes, then lunch", "In 5 minutes, then lunch"],
    ["", ""],
  ])("%j shows as %j", (when, shown) => {
    expect(whenText(when)).toBe(shown);
  });

  it.each([
    [{ contact: { name: "Ada" }, company: { name: "Acme" } }, "Ada, Acme"],
    [{ company: { name: "Acme" } }, "Prospect, Acme"],
    [{ contact: { name: "" }, company: { name: "" } }, "Prospect"],
    [{ contact: { name: "Ada" } }, "Ada"],
  ])("%j is with %j", (fields, shown) => {
    expect(withWhom(meeting(fields))).toBe(shown);
  });

  const now = Date.parse("2025-03-04T15:00:00Z");
  const minutes = (m: number) => new Date(now + m * 60_000).toISOString();
  it.each([
    ["in 10 minutes", minutes(10), true],
    ["in 14:59", new Date(now + 899_999).toISOString(), true],
    ["in exactly 15 minutes", minutes(15), false],
    ["59 minutes ago", minutes(-59), true],
    ["exactly 60 minutes ago", minutes(-60), false],
    ["61 minutes ago", minutes(-61), false],
    ["tomorrow", minutes(24 * 60), false],
    ["with an offset", "2025-03-04T16:05:00+01:00", true],
    ["missing", "", false],
    ["unreadable", "soon", false],
  ])("a meeting starting %s stands out: %s", (_name, startsAt, soon) => {
    expect(isSoon(startsAt, now)).toBe(soon);
  });

  it.each([
    ["https://meet.example.com/abc", "https://meet.example.com/abc"],
    ["http://zoom.example/j/1", "http://zoom.example/j/1"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    ["zoom.example/j/1", null],
    ["", null],
    [undefined, null],
  ])("link %j is opened as %j", (url, link) => {
    expect(joinLink(meeting({ join_url: url }))).toBe(link);
  });
});

describe("the application choice across polls", () => {
  const zoom = { kind: "zoom", label: "Zoom", pids: [10, 11] };
  const chrome = { kind: "chrome", label: "Google Chrome", pids: [20] };

  // Each poll's applications, and what the rep picks after it (undefined: nothing).
  const runs: Array<[string, Array<[typeof zoom[], string | undefined]>, string[]]> = [
    ["the first poll that finds one chooses", [[[], undefined], [[zoom, chrome], undefined], [[chrome], undefined]], ["", "zoom", "zoom"]],
    ["a detected application the rep picks stays", [[[zoom, chrome], "chrome"], [[zoom, chrome], undefined], [[zoom], undefined]], ["chrome", "chrome", "chrome"]],
    ["everything playing, picked while applications are detected, stays", [[[zoom, chrome], ""], [[zoom, chrome], undefined], [[chrome, zoom], undefined]], ["", "", ""]],
  ];
  it.each(runs)("%s", (_name, polls, expected) => {
    const picks: string[] = [];
    let choice = "";
    let repChose = false;
    for (const [apps, pick] of polls) {
      choice = autoChoice(choice, apps, repChose);
      if (pick !== undefined) [choice, repChose] = [pick, true];
      picks.push(choice);
    }
    expect(picks).toEqual(expected);
  });

  it.each([
    ["zoom", [10, 11]],
    ["chrome", [20]],
    ["", []],
    ["teams", []],
  ])("choice %j captures %j", (choice, pids) => {
    expect(pidsFor(choice, [zoom, chrome])).toEqual(pids);
  });
});
