// Finds the line to say in a reply that is still streaming: the first "say_this" key followed by a
// colon and a complete JSON string. The reply grows chunk by chunk, so the scanner keeps its place
// and reads each new character about once, however long the reply gets.

const key = '"say_this"';
const blank = /\s/;
/** A run of string characters that are neither a quote nor a backslash. */
const plainRun = /[^"\\]*/y;

type Step = "seek" | "colon" | "value" | "string" | "escape" | "done";

/**
 * A scanner for one reply: call it with the whole text so far after every chunk. It returns the
 * decoded line once, when the string is complete, and null before and after. A string whose
 * escapes cannot be decoded gives no line.
 */
export function sayThisScanner(): (textSoFar: string) => string | null {
  let step: Step = "seek";
  let at = 0;
  let keyAt = 0;
  let valueAt = 0;

  // The text after this key is no string value: look for the key again one character on.
  const retry = () => {
    step = "seek";
    at = keyAt + 1;
  };

  return (text) => {
    while (at < text.length && step !== "done") {
      const char = text[at] as string;
      switch (step) {
        case "seek": {
          const found = text.indexOf(key, at);
          if (found < 0) {
            // A key may be arriving in part; the next search starts where it could begin.
            at = Math.max(at, text.length - key.length + 1);
            return null;
          }
          keyAt = found;
          at = found + key.length;
          step = "colon";
          break;
        }
        case "colon":
        case "value":
          if (blank.test(char)) {
            at += 1;
          } else if (step === "colon" && char === ":") {
            at += 1;
            step = "value";
          } else if (step === "value" && char === '"') {
            valueAt = at;
            at += 1;
            step = "string";
          } else {
            retry();
          }
          break;
        case "string":
          plainRun.lastIndex = at;
          plainRun.test(text);
          at = plainRun.lastIndex;
          if (at === text.length) break;
          if (text[at] === "\\") {
            at += 1;
            step = "escape";
          } else {
            step = "done";
            return decoded(text.slice(valueAt, at + 1));
          }
          break;
        case "escape":
          at += 1;
          step = "string";
          break;
      }
    }
    return null;
  };
}

function decoded(literal: string): string | null {
  try {
    return JSON.parse(literal) as string;
  } catch {
    return null;
  }
}
