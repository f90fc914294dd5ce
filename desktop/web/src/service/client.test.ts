import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { defaultCallState, type TurnRequest } from "../shared/turnTypes";
import { ApiError, serviceAt } from "./client";
import { setCurrentToken } from "./token";

interface Received {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

type Handler = (request: Received, response: ServerResponse) => void;

// A real local HTTP server; each test sets how it answers and reads what it received.
let server: Server;
let service: ReturnType<typeof serviceAt>;
let handler: Handler;
let received: Received[] = [];
let open: ServerResponse[] = [];

function reply(status: number, body = "", headers: Record<string, string> = {}): Handler {
  return (_request, response) => {
    response.writeHead(status, headers);
    response.end(body);
  };
}

beforeAll(async () => {
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const entry = {
        method: request.method ?? "",
        url: request.url ?? "",
        headers: request.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      received.push(entry);
      open.push(response);
      handler(entry, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  service = serviceAt(`http://127.0.0.1:${port}`);
});

afterEach(() => {
  received = [];
  setCurrentToken(null);
  // Replies a test left hanging (after an abort) are cut; finished ones stay for reuse.
  open.filter((response) => !response.writableEnded).forEach((response) => response.destroy());
  open = [];
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const turnBody: TurnRequest = {
  transcript: [{ id: "a1", t: 1200, speaker: "them", text: "How much is it?" }],
  state: defaultCallState,
  suggestions: [],
  save_me: false,
  t_request: 1700000000000,
  tone: { level: 0.2 },
};

describe("request headers", () => {
  const cases: Array<[string, string | null, Record<string, string>, string, string | undefined]> = [
    ["without a token", null, {}, "application/json", undefined],
    ["with a token", "t0ken", {}, "application/json", "Bearer t0ken"],
    ["with an empty token", "", {}, "application/json", undefined],
    ["extra headers win", "t0ken", { "content-type": "text/plain", Authorization: "Other" }, "text/plain", "Other"],
  ];
  it.each(cases)("GET %s", async (_name, token, extra, contentType, authorization) => {
    handler = reply(200, "{}");
    setCurrentToken(token);
    await service.apiRequest("/api/quorn/me", { headers: extra });
    const [request] = received;
    expect(request?.method).toBe("GET");
    expect(request?.headers["content-type"]).toBe(contentType);
    expect(request?.headers.authorization).toBe(authorization);
  });

  it("drops the token after sign-out, also on the streamed turn", async () => {
    handler = reply(204);
    setCurrentToken("t0ken");
    await service.serviceClient.me();
    await service.streamTurn("c1", turnBody, new AbortController().signal, () => {});
    setCurrentToken(null);
    await service.serviceClient.me();
    await service.streamTurn("c1", turnBody, new AbortController().signal, () => {});
    expect(received.map((r) => r.headers.authorization)).toEqual([
      "Bearer t0ken",
      "Bearer t0ken",
      undefined,
      undefined,
    ]);
    expect(received.map((r) => r.headers["content-type"])).toEqual(Array(4).fill("application/json"));
  });
});

describe("endpoints", () => {
  const explainBody = {
    transcript: turnBody.transcript,
    state: defaultCallState,
    say_this: "Say this",
    next_move: "Then this",
  };
  const endBody = { transcript: turnBody.transcript, state: defaultCallState };
  const cases: Array<[string, (c: ReturnType<typeof serviceAt>["serviceClient"]) => Promise<unknown>, string, string, unknown]> = [
    ["exchange", (c) => c.exchange("AB-12", "Desktop app"), "POST", "/api/quorn/desktop/exchange", { code: "AB-12", label: "Desktop app" }],
    ["me", (c) => c.me(), "GET", "/api/quorn/me", undefined],
    ["logout", (c) => c.logout("t0ken"), "POST", "/api/quorn/desktop/logout", undefined],
    ["deals", (c) => c.deals(), "GET", "/api/quorn/deals", undefined],
    ["createDeal", (c) => c.createDeal("Ada", "Acme"), "POST", "/api/quorn/deals", { name: "Ada", company: "Acme" }],
    ["today", (c) => c.today(), "GET", "/api/tallis/today", undefined],
    ["startCall", (c) => c.startCall("d7"), "POST", "/api/quorn/calls", { deal_id: "d7", client: "desktop" }],
    ["consent", (c) => c.consent("c9"), "POST", "/api/quorn/calls/c9/consent", undefined],
    ["warmTurn", (c) => c.warmTurn("c9"), "POST", "/api/quorn/calls/c9/turn", { warm: true }],
    ["sttToken", (c) => c.sttToken("c9"), "POST", "/api/quorn/stt/token", { call_id: "c9" }],
    ["explain", (c) => c.explain("c9", explainBody), "POST", "/api/quorn/calls/c9/explain", explainBody],
    ["end", (c) => c.end("c9", endBody), "POST", "/api/quorn/calls/c9/end", endBody],
  ];
  it.each(cases)("%s", async (_name, call, method, path, body) => {
    handler = reply(200, "{}");
    await call(service.serviceClient);
    const [request] = received;
    expect([request?.method, request?.url]).toEqual([method, path]);
    expect(request?.body === "" ? undefined : JSON.parse(request?.body ?? "")).toEqual(body);
  });

  it("ends the sign-in that logout is given, not the one in use, and none without one", async () => {
    handler = reply(200, "{}");
    setCurrentToken("newer");
    await service.serviceClient.logout("older");
    await service.serviceClient.logout(null);
    setCurrentToken(null);
    await service.serviceClient.logout();
    expect(received.map((r) => r.headers.authorization)).toEqual(["Bearer older"]);
  });

  it("sends the turn request as JSON", async () => {
    handler = reply(204);
    await service.streamTurn("c9", turnBody, new AbortController().signal, () => {});
    const [request] = received;
    expect([request?.method, request?.url]).toEqual(["POST", "/api/quorn/calls/c9/turn"]);
    expect(JSON.parse(request?.body ?? "")).toEqual(turnBody);
  });
});

describe("replies", () => {
  const errors: Array<[string, number, string, string]> = [
    ["an error text", 404, '{"error":"No such deal."}', "No such deal."],
    ["an HTML body", 404, "<html><body>Not found</body></html>", "Request failed (404)"],
    ["an empty error text", 500, '{"error":""}', "Request failed (500)"],
    ["an error that is no text", 422, '{"error":{"code":7}}', "Request failed (422)"],
    ["a JSON null", 503, "null", "Request failed (503)"],
  ];
  it.each(errors)("an error reply with %s", async (_name, status, body, message) => {
    handler = reply(status, body);
    const failure = await service.apiRequest("/api/quorn/deals").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, message });
  });

  it.each([
    ["an empty body", ""],
    ["a body that is not JSON", "<html>ok</html>"],
  ])("a success with %s is the empty object", async (_name, body) => {
    handler = reply(200, body);
    await expect(service.apiRequest("/api/quorn/me")).resolves.toEqual({});
  });

  const missing: Array<[string, (c: ReturnType<typeof serviceAt>["serviceClient"]) => Promise<unknown>, string, unknown]> = [
    ["deals", (c) => c.deals(), "{}", { deals: [] }],
    ["today", (c) => c.today(), '{"meetings":"soon"}', { meetings: [] }],
    ["me", (c) => c.me(), "null", { email: "", has_offer: true }],
    ["me with a has_offer that is no boolean", (c) => c.me(), '{"email":"a@b.c","has_offer":"no"}', { email: "a@b.c", has_offer: true }],
    ["exchange", (c) => c.exchange("X", "Desktop app"), "{}", { token: "", email: "" }],
    ["startCall", (c) => c.startCall("d1"), "not json", { call_id: "" }],
    ["sttToken", (c) => c.sttToken("c1"), '{"url":"wss://stt"}', { url: "wss://stt", key: "" }],
    ["explain", (c) => c.explain("c1", { ...turnBody, say_this: "", next_move: "" }), "{}", { alternative: "", why: "" }],
    ["createDeal", (c) => c.createDeal("A", ""), "{}", { deal: { id: "", name: "", company: "", memory: null } }],
  ];
  it.each(missing)("%s without the keys the page reads", async (_name, call, body, result) => {
    handler = reply(200, body);
    await expect(call(service.serviceClient)).resolves.toEqual(result);
  });

  it("fills what a listed lead or meeting leaves out", async () => {
    const memory = '{"pain":5,"what_you_know":["Runs ads",7,null],"extra":{"deep":[1]}}';
    handler = (request, response) => {
      response.writeHead(200);
      response.end(
        request.url === "/api/quorn/deals"
          ? `{"deals":[{"id":"d1","name":"Ada","memory":${memory}}]}`
          : '{"meetings":[{"id":"m1","contact":{"name":"Ada"},"deal_id":"d1"}]}',
      );
    };
    const { deals } = await service.serviceClient.deals();
    expect(deals[0]).toMatchObject({ id: "d1", name: "Ada", company: "" });
    // The memory travels on exactly as it came, whatever it holds.
    expect(deals[0]?.memory).toStrictEqual(JSON.parse(memory));
    const { meetings } = await service.serviceClient.today();
    expect(meetings[0]).toMatchObject({
      id: "m1",
      when: "",
      starts_at: "",
      contact: { name: "Ada" },
      company: undefined,
      deal_id: "d1",
    });
  });
});

describe("streamTurn", () => {
  function stream(onChunk: (text: string) => void = () => {}, onHeaders?: (headers: Headers) => void) {
    return service.streamTurn("c1", turnBody, new AbortController().signal, onChunk, onHeaders);
  }

  it("returns the empty text for a 204 without calling back", async () => {
    handler = reply(204, "", { "X-Quorn-Objective": "hold" });
    const calls: string[] = [];
    const text = await stream(
      () => calls.push("chunk"),
      () => calls.push("headers"),
    );
    expect(text).toBe("");
    expect(calls).toEqual([]);
  });

  const errors: Array<[string, number, string, string]> = [
    ["an error text", 404, '{"error":"Call not found."}', "Call not found."],
    ["an HTML body", 404, "<h1>Not found</h1>", "No suggestion came back."],
    ["an empty body", 502, "", "No suggestion came back."],
  ];
  it.each(errors)("an error reply with %s", async (_name, status, body, message) => {
    handler = reply(status, body);
    const calls: string[] = [];
    const failure = await stream(
      () => calls.push("chunk"),
      () => calls.push("headers"),
    ).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, message });
    expect(calls).toEqual([]);
  });

  it("fails with No stream. when a success has no body", async () => {
    handler = reply(205, "", { "X-Quorn-Objective": "clarify" });
    const objectives: Array<string | null> = [];
    const failure = await stream(undefined, (h) => objectives.push(h.get("X-Quorn-Objective"))).catch(
      (e: unknown) => e,
    );
    expect(failure).toMatchObject({ name: "ApiError", status: 500, message: "No stream." });
    expect(objectives).toEqual(["clarify"]);
  });

  it("decodes chunks as they arrive, completing a character split between two", async () => {
    const whole = '{"say_this":"Un café, ça va?","next_move":"Ask"}';
    const bytes = Buffer.from(whole, "utf8");
    const split = bytes.indexOf(Buffer.from("é")) + 1; // inside the two bytes of é
    const chunks = [bytes.subarray(0, 10), bytes.subarray(10, split), bytes.subarray(split)];
    let response: ServerResponse | undefined;
    const sendNext = () => {
      const chunk = chunks.shift();
      if (chunk) response?.write(chunk);
      if (chunks.length === 0) response?.end();
    };
    handler = (_request, res) => {
      response = res;
      res.writeHead(200, {
        "Content-Type": "application/json; charset=utf-8",
        "X-Quorn-Objective": "answer_directly",
        "X-Quorn-Banner": "slow_down",
      });
      sendNext();
    };

    // The next chunk is sent only once the previous one was read, so each arrives on its own.
    const seen: string[] = [];
    const headers: Array<[string | null, string | null]> = [];
    const text = await stream(
      (soFar) => {
        seen.push(soFar);
        sendNext();
      },
      (h) => headers.push([h.get("X-Quorn-Objective"), h.get("X-Quorn-Banner")]),
    );

    const cafe = whole.indexOf("é");
    expect(seen).toEqual([whole.slice(0, 10), whole.slice(0, cafe), whole]);
    expect(text).toBe(whole);
    expect(headers).toEqual([["answer_directly", "slow_down"]]);
  });

  const aborts: Array<[string, boolean]> = [
    ["while waiting for the reply", false],
    ["while the reply streams", true],
  ];
  it.each(aborts)("ends with the abort error when aborted %s", async (_name, streaming) => {
    const controller = new AbortController();
    handler = (_request, response) => {
      if (!streaming) {
        controller.abort();
        return;
      }
      response.writeHead(200);
      response.write('{"say_this":');
    };
    const seen: string[] = [];
    const failure = await service
      .streamTurn("c1", turnBody, controller.signal, (soFar) => {
        seen.push(soFar);
        controller.abort();
      })
      .catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "AbortError" });
    expect(seen).toEqual(streaming ? ['{"say_this":'] : []);
  });
});
