import { describe, expect, it } from "vitest";
import { sayThisScanner } from "./sayThis";

/** Feeds the reply one character at a time; returns where the line came and what it was. */
function scanGrowing(reply: string): { at: number; line: string } | null {
  const scan = sayThisScanner();
  let found: { at: number; line: string } | null = null;
  for (let length = 1; length <= reply.length; length += 1) {
    const line = scan(reply.slice(0, length));
    if (line !== null) {
      expect(found).toBeNull();
      found = { at: length, line };
    }
  }
  return found;
}

describe("sayThisScanner", () => {
  const cases: Array<[string, string, string | null, string]> = [
    ["a plain line", '{"say_this":"Hi there","next_move":"x"}', "Hi there", '"Hi there"'],
    ["whitespace around the colon", '{"say_this" :\n\t "Go on"}', "Go on", '"Go on"'],
    ["escapes are decoded", '{"say_this":"Say \\"yes\\" \\\\ caf\\u00e9\\n"}', 'Say "yes" \\ café\n', '\\n"'],
    ["an escaped quote does not end the line", '{"say_this":"a\\"b"}', 'a"b', 'b"'],
    ["the key as a value is passed over", '{"note":"say_this","say_this":"Real"}', "Real", '"Real"'],
    ["a key without a string value is passed over", '{"say_this":null,"inner":{"say_this":"Inner"}}', "Inner", '"Inner"'],
    ["an escaped key inside a text is no key", '{"signal":"\\"say_this\\": \\"no\\"","say_this":"yes"}', "yes", '"yes"'],
    ["no line at all", '{"next_move":"x"}', null, ""],
    ["an escape that cannot be decoded", '{"say_this":"bad \\x escape","more":"say_this"}', null, ""],
  ];
  it.each(cases)("%s", (_name, reply, line, endsWith) => {
    const found = scanGrowing(reply);
    if (line === null) {
      expect(found).toBeNull();
    } else {
      // The line comes exactly with the chunk that closes its string, not before.
      expect(found).toEqual({ at: reply.indexOf(endsWith, reply.indexOf("say_this")) + endsWith.length, line });
    }
  });

  it("takes only the first line of a reply", () => {
    const scan = sayThisScanner();
    expect(scan('{"say_this":"one"')).toBe("one");
    expect(scan('{"say_this":"one","say_this":"two"}')).toBeNull();
  });

  it("reads a long reply in many chunks without starting over", () => {
    const filler = "x".repeat(1 << 20);
    const reply = `{"signal":"${filler}","say_this":"${filler}!"}`;
    const scan = sayThisScanner();
    let line: string | null = null;
    for (let end = 4096; line === null && end <= reply.length + 4096; end += 4096) {
      line = scan(reply.slice(0, end));
    }
    expect(line).toBe(`${filler}!`);
  });
});
