import { describe, expect, it } from "vitest";
import { memoryNotes, readDeal, type DealMemory } from "./shapes";

describe("memoryNotes", () => {
  const cases: Array<[string, DealMemory | null, ReturnType<typeof memoryNotes>]> = [
    ["no memory", null, { what_you_know: [], still_need: [], close_strategy: "" }],
    [
      "the three keys as the service sends them",
      { what_you_know: ["Runs ads"], still_need: ["Budget"], close_strategy: "Book a demo", pain: "x" },
      { what_you_know: ["Runs ads"], still_need: ["Budget"], close_strategy: "Book a demo" },
    ],
    [
      "values of other types",
      { what_you_know: "Runs ads", still_need: ["Budget", 3, { a: 1 }], close_strategy: 12 },
      { what_you_know: [], still_need: ["Budget"], close_strategy: "" },
    ],
  ];
  it.each(cases)("%s", (_name, memory, notes) => {
    expect(memoryNotes(memory)).toEqual(notes);
  });
});

describe("readDeal", () => {
  it.each([
    ["a list", [1]],
    ["a text", "memo"],
    ["null", null],
  ])("a memory that is %s counts as none", (_name, memory) => {
    expect(readDeal({ id: "d1", memory }).memory).toBeNull();
  });

  it("passes the memory object on as the same object", () => {
    const memory = { pain: 5, extra: { deep: [1] } };
    expect(readDeal({ id: "d1", memory }).memory).toBe(memory);
  });
});
