// Cost of taking in one transcript event with a full echo window (12 call-audio texts of the last
// 8 s) and a 500-utterance transcript. Run with `npm run bench`; the target is under 0.2 ms.
import { bench, describe } from "vitest";
import { engineHarness, type EngineHarness } from "./testHarness";

const words = "we have been losing about twenty qualified leads every single month to slow follow up".split(" ");
const sentence = (i: number, length = 12) =>
  Array.from({ length }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(" ");

/** A call with 500 utterances, none of which completes a turn, and 12 fresh echo snippets. */
function fullCall(): EngineHarness {
  const h = engineHarness();
  h.emit("call-start", { callId: "bench" });
  h.clock.advance(300);
  for (let i = 0; i < 500; i += 1) {
    h.clock.advance(50);
    h.final(i % 2 ? "remote" : "mic", `${i} ${sentence(i)}`);
  }
  for (let i = 0; i < 12; i += 1) {
    h.transcript({ kind: "interim", channel: "remote", text: `call said ${sentence(i + 3, 10)} number ${i}` });
  }
  return h;
}

// Each run starts from a fresh call; its 200 timed events leave it at most 700 utterances long.
const options = { iterations: 200, time: 0, warmupIterations: 200, warmupTime: 0 };
let h: EngineHarness = fullCall();
const setup = () => {
  h = fullCall();
};

describe("transcript intake", () => {
  bench("microphone final, compared with 12 texts and kept", () => h.final("mic", "sure that makes sense to me honestly"), { ...options, setup });
  bench("microphone final dropped as an echo", () => h.final("mic", `call said ${sentence(14, 10)} number 11`), { ...options, setup });
  bench("call-audio final that completes no turn", () => h.final("remote", "and then the other thing happened with"), { ...options, setup });
  bench("call-audio interim", () => h.transcript({ kind: "interim", channel: "remote", text: "and then the other" }), { ...options, setup });
});
