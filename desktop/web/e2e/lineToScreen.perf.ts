// Time from the chunk that completes the streamed `say_this` string to the line on screen, in the
// overlay in Chromium, over 200 streamed replies of the stand-in service. The page's fetch is
// wrapped so that each turn reply's chunks are stamped as the page receives them; a mutation
// observer stamps the first animation frame after the line is in the document. Prints the figures
// (target: p99 within one frame, 16.7 ms); it asserts nothing about speed.
// Run with `npm run bench:screen`.
import { expect, it } from "vitest";
import { turnReply } from "../src/turn/testReply";
import { windowFixture } from "./windowFixture";

const replies = 200;
const warmUp = 20;
/** Apart far enough that each piece arrives as a chunk of its own. */
const chunkGapMs = 15;

const fixture = windowFixture();
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A reply cut in the middle of its line, and again after the line's closing quote. */
function pieces(index: number): string[] {
  const line = `Reply ${index}: what would it mean for you if \\"follow-up\\" took minutes, not days?`;
  const text = JSON.stringify({ ...turnReply(), say_this: "" }).replace('"say_this":""', `"say_this":"${line}"`);
  const start = text.indexOf(line);
  return [text.slice(0, start + 20), text.slice(start + 20, start + line.length + 8), text.slice(start + line.length + 8)];
}

function instrument() {
  interface Mark {
    line: string | null;
    chunkAt: number | null;
    /** When the line was in the document, before the frame that shows it. */
    inDocumentAt: number | null;
    shownAt: number | null;
  }
  const marks: Mark[] = [];
  Object.assign(window, { lineMarks: marks });
  const found = /"say_this"\s*:\s*("(?:[^"\\]|\\.)*")/;
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await realFetch(input, init);
    if (!String(input).endsWith("/turn") || response.status !== 200 || !response.body) return response;
    const mark: Mark = { line: null, chunkAt: null, inDocumentAt: null, shownAt: null };
    marks.push(mark);
    const decoder = new TextDecoder();
    let text = "";
    const tap = new TransformStream<Uint8Array, Uint8Array>({
      transform(chunk, controller) {
        text += decoder.decode(chunk, { stream: true });
        const match = mark.line === null ? found.exec(text) : null;
        if (match?.[1]) {
          mark.line = JSON.parse(match[1]) as string;
          mark.chunkAt = performance.now();
        }
        controller.enqueue(chunk);
      },
    });
    const { status, statusText, headers } = response;
    return new Response(response.body.pipeThrough(tap), { status, statusText, headers });
  };
  new MutationObserver(() => {
    const mark = marks.at(-1);
    const shown = document.querySelector("[data-testid=line]")?.textContent;
    if (!mark?.line || mark.inDocumentAt !== null || shown !== `“${mark.line}”`) return;
    mark.inDocumentAt = performance.now();
    requestAnimationFrame(() => (mark.shownAt = performance.now()));
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] as number;
}

it(`puts the streamed line on screen: ${replies} replies`, { timeout: 300_000 }, async () => {
  const service = fixture.service();
  const overlay = await fixture.open({ view: "overlay" });
  await expect.poll(() => overlay.listening("call-start")).toBe(true);
  await overlay.page.evaluate(instrument);
  await overlay.fire("call-start", { callId: "bench", lead: { name: "Ada", company: "" }, memory: null });
  // The opening request is answered by the default before the timed replies take over.
  await expect.poll(() => service.requests.filter((r) => r.path.endsWith("/turn")).length).toBe(1);
  await expect.poll(() => overlay.page.getByTestId("overlay").getAttribute("data-phase")).toBe("locked");

  let sent = 0;
  service.answer("POST /api/quorn/calls/:id/turn", () => {
    const parts = pieces(sent++);
    return {
      stream: (async function* () {
        for (const part of parts) {
          yield part;
          await pause(chunkGapMs);
        }
      })(),
    };
  });

  const delays: number[] = [];
  const toDocument: number[] = [];
  for (let index = 0; index < warmUp + replies; index += 1) {
    await overlay.fire("transcript", {
      kind: "final",
      channel: "remote",
      text: `Question ${index}: how long does follow-up take you today?`,
      start: 0,
      end: 2,
      speech_final: true,
    });
    const delay = await overlay.page.waitForFunction(
      (n) => {
        type Marks = Array<{ chunkAt: number; inDocumentAt: number; shownAt: number | null }>;
        const mark = (window as unknown as { lineMarks: Marks }).lineMarks[n];
        const settled = document.querySelector("[data-testid=overlay]")?.getAttribute("data-phase") === "locked";
        return mark && mark.shownAt !== null && settled
          ? [mark.shownAt - mark.chunkAt, mark.inDocumentAt - mark.chunkAt]
          : null;
      },
      index,
      { polling: 5 },
    );
    const [toScreen, inDocument] = (await delay.jsonValue()) as [number, number];
    if (index >= warmUp) {
      delays.push(toScreen);
      toDocument.push(inDocument);
    }
  }

  const figure = (ms: number) => `${ms.toFixed(2)} ms`;
  const summary = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    return `p50 ${figure(percentile(sorted, 50))}  p90 ${figure(percentile(sorted, 90))}  p99 ${figure(percentile(sorted, 99))}  max ${figure(sorted.at(-1) ?? NaN)}  mean ${figure(mean)}`;
  };
  console.log(
    [
      `over ${delays.length} streamed replies, from the chunk that completes say_this:`,
      `  to the first frame with the line  ${summary(delays)}  (target: p99 ≤ 16.7 ms)`,
      `  to the line in the document       ${summary(toDocument)}`,
    ].join("\n"),
  );
  expect(delays).toHaveLength(replies);
});
