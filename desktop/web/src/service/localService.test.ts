// The page's own client against the running local substitute service. Runs only when
// QUORNVALE_TEST_SERVICE_URL names one (scripts/test.sh starts it with scripts/local-services.sh).
import { request as httpRequest } from "node:http";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { defaultCallState, type TurnRequest, type Utterance } from "../shared/turnTypes";
import { ApiError, serviceAt } from "./client";
import { memoryNotes } from "./shapes";
import { setCurrentToken } from "./token";

const baseUrl = process.env.QUORNVALE_TEST_SERVICE_URL ?? "";
const service = serviceAt(baseUrl);
const client = service.serviceClient;

/** Signs in on the service's browser page as a person would: the page shows the one-time code. */
async function signInPage(email: string): Promise<{ code: string; cookie: string; html: string }> {
  const reply = await fetch(`${baseUrl}/quornvale/desktop`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ email }).toString(),
  });
  const html = await reply.text();
  const code = /id="code" class="code">([A-Z0-9-]+)</.exec(html)?.[1] ?? "";
  const cookie = (reply.headers.get("set-cookie") ?? "").split(";")[0] ?? "";
  return { code, cookie, html };
}

async function signedIn(): Promise<{ token: string; email: string; cookie: string }> {
  const email = `rep-${Math.random().toString(36).slice(2)}@example.com`;
  const { code, cookie } = await signInPage(email);
  const { token } = await client.exchange(code, "Desktop app");
  setCurrentToken(token);
  return { token, email, cookie };
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

function raw(path: string, init: RequestInit & { token?: string } = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  if (init.token) headers.set("Authorization", `Bearer ${init.token}`);
  return fetch(baseUrl + path, { ...init, headers });
}

function turnBody(transcript: Utterance[], suggestions: TurnRequest["suggestions"] = []): TurnRequest {
  return { transcript, state: defaultCallState, suggestions, save_me: false, t_request: Date.now(), tone: { level: 0.1 } };
}

async function newCall(): Promise<string> {
  const { deal } = await client.createDeal("Hearing test", "");
  const { call_id } = await client.startCall(deal.id);
  return call_id;
}

afterEach(() => setCurrentToken(null));

describe.skipIf(baseUrl === "")("the local substitute service", () => {
  beforeAll(async () => {
    const reply = await fetch(`${baseUrl}/quornvale/desktop`);
    expect(reply.status).toBe(200);
  });

  describe("sign-in", () => {
    it("hands out a code that works once, typed any way, with the deep link that carries it", async () => {
      const email = `ada-${Math.random().toString(36).slice(2)}@example.com`;
      const { code, html } = await signInPage(email);
      expect(code).toMatch(/^[A-Z0-9]{5}-[A-Z0-9]{5}$/);
      expect(html).toContain(`href="quornvale://connect?code=${code}"`);

      const typed = code.toLowerCase().replace("-", "");
      const { token, email: signedInAs } = await client.exchange(typed, "Desktop app");
      expect(token).toMatch(/^[0-9a-f]{64}$/);
      expect(signedInAs).toBe(email);

      const again = await failure(client.exchange(code, "Desktop app"));
      expect([again.status, again.message]).toEqual([401, "That code didn't work. Get a fresh one from the website."]);
      const malformed = await failure(client.exchange("ABCD-1234", "Desktop app"));
      expect(malformed.status).toBe(400);
    });

    it("answers the account check until the token is revoked, then 401", async () => {
      const { email } = await signedIn();
      await expect(client.me()).resolves.toEqual({ email, has_offer: false });
      await client.logout();
      const revoked = await failure(client.me());
      expect(revoked.status).toBe(401);
      setCurrentToken(null);
      expect((await failure(client.me())).message).toBe("Sign in first.");
    });

    it("sets has_offer once the offer page was filled in", async () => {
      const { cookie } = await signedIn();
      const blank = await fetch(`${baseUrl}/quornvale/setup`);
      expect(blank.status).toBe(401);
      const saved = await fetch(`${baseUrl}/quornvale/setup`, {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded", Cookie: cookie },
        body: new URLSearchParams({ offer: "Roof repairs for landlords, £2,000 a job" }).toString(),
      });
      expect(await saved.text()).toContain('id="saved"');
      await expect(client.me()).resolves.toMatchObject({ has_offer: true });
    });
  });

  describe("leads and calls", () => {
    it("keeps a lead's name as typed, SQL-looking or not", async () => {
      await signedIn();
      const name = "Robert'); DROP TABLE deals;--";
      const { deal } = await client.createDeal(`  ${name} `, "Acme <b>Ltd</b>");
      expect(deal).toMatchObject({ name, company: "Acme <b>Ltd</b>", memory: null });
      const { deals } = await client.deals();
      expect(deals.map((d) => d.id)).toEqual([deal.id]);
      expect((await failure(client.createDeal("   ", "Acme"))).message).toBe("A lead needs a name.");
      await expect(client.today()).resolves.toEqual({ meetings: [] });
    });

    it("runs a whole call: consent, warm-up, streamed turns, explain, end and its summary", async () => {
      await signedIn();
      const callId = await newCall();
      await client.consent(callId);
      await client.warmTurn(callId);
      const { url, key } = await client.sttToken(callId);
      expect(url).toMatch(/^ws:\/\/127\.0\.0\.1:\d+\/v1\/listen\?encoding=linear16&sample_rate=16000&channels=2&multichannel=true/);
      expect(key).toMatch(/^[0-9a-f]{64}$/);

      // The opening line streams in several chunks, the line to say complete in the first.
      const seen: string[] = [];
      let objective: string | null = null;
      const opening = await service.streamTurn(callId, turnBody([]), new AbortController().signal, (soFar) => seen.push(soFar),
        (headers) => (objective = headers.get("X-Quorn-Objective")));
      expect(seen.length).toBeGreaterThan(1);
      expect(seen.at(-1)).toBe(opening);
      expect(JSON.parse(`${seen[0]}}`)).toHaveProperty("say_this");
      const turn = JSON.parse(opening);
      expect(objective).toBe("find_reason_for_call");
      expect(turn.state).toHaveProperty("objections");

      // Nothing new from the prospect: no suggestion.
      const answered = [{ ...turn, t: 0, at_utterance: null, save_me: false, banner: null }];
      await expect(service.streamTurn(callId, turnBody([], answered), new AbortController().signal, () => {})).resolves.toBe("");

      const transcript: Utterance[] = [{ id: "u1", t: 4000, speaker: "them", text: "Honestly it sounds too expensive." }];
      const objection = JSON.parse(await service.streamTurn(callId, turnBody(transcript, answered), new AbortController().signal, () => {}));
      expect(objection.signal_type).toBe("objection_price");

      const explained = await client.explain(callId, {
        transcript,
        state: defaultCallState,
        say_this: objection.say_this,
        next_move: objection.next_move,
      });
      expect(explained.alternative).not.toBe("");
      expect(explained.why).not.toBe("");

      await client.end(callId, { transcript, state: { ...defaultCallState, stage: "objection" } });
      const summary = await (await fetch(service.servicePages.callSummary(callId))).text();
      expect(summary).toContain("Honestly it sounds too expensive.");
      expect(summary).toContain(objection.say_this.replace(/'/g, "&#39;"));

      const ended = await failure(service.streamTurn(callId, turnBody(transcript), new AbortController().signal, () => {}));
      expect(ended.status).toBe(409);
      const { deals } = await client.deals();
      expect(memoryNotes(deals[0]?.memory ?? null).still_need.length).toBeGreaterThan(0);
    });

    it("never shows one account's call to another", async () => {
      await signedIn();
      const callId = await newCall();
      await signedIn();
      expect((await failure(client.consent(callId))).status).toBe(404);
      expect((await failure(client.sttToken(callId))).message).toBe("No such call.");
    });
  });

  describe("bad input", () => {
    const cases: Array<[string, BodyInit, number, string]> = [
      ["a body that is not JSON", "{oops", 400, "The body is not valid JSON (or not UTF-8)."],
      ["a body that is not an object", "[1,2]", 400, "The body must be a JSON object."],
      ["a body nested too deeply", "[".repeat(5000) + "]".repeat(5000), 400, "The body nests too deeply."],
      ["a body without the transcript", JSON.stringify({ state: defaultCallState }), 400, '"transcript" must be a list.'],
      ["a speaker of neither side", JSON.stringify({ transcript: [{ id: "a", t: 0, speaker: "x", text: "hi" }], state: {} }), 400,
        'A transcript line\'s speaker is "me" or "them".'],
      ["bytes that are not UTF-8", new Uint8Array([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d]), 400,
        "The body is not valid JSON (or not UTF-8)."],
    ];
    it.each(cases)("answers %s with 400 and an error text", async (_name, body, status, message) => {
      const { token } = await signedIn();
      const callId = await newCall();
      const reply = await raw(`/api/quorn/calls/${callId}/turn`, { method: "POST", body, token });
      expect(reply.status).toBe(status);
      expect(await reply.json()).toEqual({ error: message });
    });

    it("answers unknown ids, paths and methods with 404 and 405", async () => {
      const { token } = await signedIn();
      const unknownCall = await raw("/api/quorn/calls/no-such-call/consent", { method: "POST", token });
      expect([unknownCall.status, await unknownCall.json()]).toEqual([404, { error: "No such call." }]);
      const unknownDeal = await raw("/api/quorn/calls", { method: "POST", token, body: JSON.stringify({ deal_id: "nope" }) });
      expect([unknownDeal.status, await unknownDeal.json()]).toEqual([404, { error: "No such lead." }]);
      expect((await raw("/api/quorn/nothing", { token })).status).toBe(404);
      expect((await raw("/api/quorn/me", { method: "DELETE", token })).status).toBe(405);
      expect((await raw("/quornvale/call/no-such-call/summary")).status).toBe(404);
    });

    it("refuses a body over the limit and goes on serving", async () => {
      const { token } = await signedIn();
      // Only the header is sent: the service answers from the length it announces.
      const status = await new Promise<number>((resolve, reject) => {
        const request = httpRequest(`${baseUrl}/api/quorn/deals`, {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Length": String(8 * 1024 * 1024) },
        });
        request.on("response", (response) => resolve(response.statusCode ?? 0));
        request.on("error", reject);
        request.flushHeaders();
      });
      expect(status).toBe(413);
      await expect(client.me()).resolves.toMatchObject({ has_offer: false });
    });
  });

  describe("cross-origin requests from the page", () => {
    // Only the program's own page, and the development server's origin that scripts/test.sh gives.
    const devOrigin = process.env.QUORNVALE_TEST_DEV_ORIGIN ?? "";
    const origins: Array<[string, boolean]> = [
      ["quornvale-app://localhost", true],
      ...(devOrigin === "" ? [] : [[devOrigin, true] as [string, boolean]]),
      ["http://127.0.0.1:5173", false],
      ["http://localhost", false],
      ["https://example.com", false],
      ["http://127.0.0.1.example.com", false],
    ];
    it.each(origins)("answers the preflight from %s", async (origin, allowed) => {
      const reply = await raw("/api/quorn/calls/c1/turn", {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type" },
      });
      expect(reply.status).toBe(allowed ? 204 : 403);
      expect(reply.headers.get("Access-Control-Allow-Origin")).toBe(allowed ? origin : null);
      if (allowed) {
        expect(reply.headers.get("Access-Control-Allow-Headers")).toBe("Authorization, Content-Type");
        expect(reply.headers.get("Access-Control-Allow-Methods")).toContain("POST");
      }
    });

    it("lets the page read the directive headers, also on errors", async () => {
      const { token } = await signedIn();
      const callId = await newCall();
      const origin = "quornvale-app://localhost";
      const reply = await raw(`/api/quorn/calls/${callId}/turn`, {
        method: "POST",
        token,
        headers: { Origin: origin, "Content-Type": "application/json" },
        body: JSON.stringify(turnBody([])),
      });
      expect(reply.headers.get("Access-Control-Allow-Origin")).toBe(origin);
      expect(reply.headers.get("Access-Control-Expose-Headers")).toBe("X-Quorn-Objective, X-Quorn-Banner, X-Quorn-Reason");
      await reply.text();
      const refused = await raw("/api/quorn/me", { headers: { Origin: origin } });
      expect([refused.status, refused.headers.get("Access-Control-Allow-Origin")]).toEqual([401, origin]);
    });
  });
});
