import type { Utterance } from "../shared/turnTypes";

/** A transcript from lines written "rep: ..." or "them: ...", for tests. */
export function transcriptOf(...lines: string[]): Utterance[] {
  return lines.map((line, index) => {
    const match = /^(rep|them): ?(.*)$/s.exec(line);
    if (!match) throw new Error(`not a transcript line: ${line}`);
    return {
      id: `u${index}`,
      t: index * 1000,
      speaker: match[1] === "rep" ? "me" : "them",
      text: match[2] ?? "",
    };
  });
}
