// The streamed line against a real local HTTP server through the page's own service client: the
// bytes of the reply arrive chunk by chunk, split where a decoder could go wrong.
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, expect, it } from "vitest";
import { serviceAt } from "../../service/client";
import { engineService, type EngineService } from "./ports";
import { engineHarness, settled } from "./testHarness";

let server: Server;
let client: ReturnType<typeof serviceAt>;
let respond: (response: ServerResponse) => void = () => {};

beforeAll(async () => {
  server = createServer((request, response) => {
    request.resume();
    request.on("end", () => respond(response));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  client = serviceAt(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

it("shows the line with the chunk that completes it, before the reply ends", async () => {
  // Raw "é" and "🙂" travel as several bytes; "\\u00e9" and '\\"' are escapes.
  const line = 'Say "caf\u00e9" \u{1F642} and ask é?';
  const reply = `{"say_this":"Say \\"caf\\u00e9\\" \u{1F642} and ask é?","signal_type":"question","objective":"clarify","next_move":"Listen","signal":"Curious","state":{"pain_identified":true}}`;
  const bytes = Buffer.from(reply, "utf8");
  const cutAfter = (text: string, extra = 0) => bytes.indexOf(Buffer.from(text, "utf8")) + extra;
  const splits = [
    cutAfter('Say \\"', 5), // between the backslash and its quote
    cutAfter("caf\\u00", 7), // inside the \u escape
    cutAfter("\u{1F642}", 2), // inside the four bytes of the emoji
    cutAfter("ask é", 5), // inside the two bytes of é
    cutAfter('?"', 2), // the closing quote of the line
    bytes.length,
  ];
  const chunks = splits.map((end, i) => bytes.subarray(splits[i - 1] ?? 0, end));

  let response: ServerResponse | undefined;
  const sendNext = () => {
    const chunk = chunks.shift();
    if (chunk) response?.write(chunk);
    if (chunks.length === 0) response?.end();
  };
  respond = (res) => {
    response = res;
    res.writeHead(200, { "Content-Type": "application/json", "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "slow_down" });
    sendNext();
  };

  // Each chunk is sent once the engine has read the one before, so each arrives on its own.
  const lines: Array<string | null> = [];
  const real = engineService(client);
  const service: EngineService = {
    ...real,
    streamTurn: (callId, body, signal, onChunk, onHeaders) =>
      real.streamTurn(callId, body, signal, (text) => {
        onChunk(text);
        lines.push(h.state().streamingLine);
        expect(h.state()).toMatchObject({ phase: "thinking", suggestions: [] });
        sendNext();
      }, onHeaders),
  };
  const h = engineHarness({ service });
  h.emit("call-start", { callId: "c1" });
  h.clock.advance(300);
  await expect.poll(() => h.state().phase, { timeout: 5_000 }).toBe("locked");
  await settled();

  expect(lines).toEqual([null, null, null, null, line, line]);
  expect(h.state().suggestions.map((s) => [s.say_this, s.banner])).toEqual([[line, "slow_down"]]);
  expect(h.state().timings.t_line).toBeDefined();
});
