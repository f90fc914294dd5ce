// A small stand-in for the web service, for tests: a real HTTP server on loopback that keeps
// accounts, leads and meetings in memory, answers cross-origin requests as the service does, and
// records every request. A test can replace the answer of any route.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { objectOf, readDeal, type Deal, type DealMemory, type Meeting } from "./shapes";

export interface ServiceRequest {
  method: string;
  path: string;
  authorization: string | undefined;
  /** The JSON body, or undefined when there is none. */
  body: unknown;
}

/**
 * A reply: status and JSON body (a text is sent as it is); or a streamed reply whose chunks are
 * written as they come from `stream`, after its headers; or "hang" to never answer.
 */
export type ServiceAnswer =
  | { status: number; body?: unknown }
  | { status?: number; headers?: Record<string, string>; stream: AsyncIterable<string> }
  | "hang";
type Route = (request: ServiceRequest) => ServiceAnswer;

export interface TestService {
  origin: string;
  /** Every request but the preflights, in order of arrival. */
  requests: ServiceRequest[];
  /** Called with "METHOD /path" as each request arrives, to merge it into a test's own record. */
  trace?: (line: string) => void;
  /** Codes that sign in once, each with the account's e-mail address. */
  codes: Map<string, string>;
  deals: Deal[];
  meetings: Meeting[];
  /** Whether the account has set up its offer. */
  hasOffer: boolean;
  stt: { url: string; key: string };
  /** Signs an account in without a code; returns its bearer token. */
  signIn(email: string): string;
  /** Replaces the answer of one route, named "METHOD /path" with ":id" for a call id. */
  answer(route: string, answer: ServiceAnswer | Route): void;
  /** Back to an empty service with the usual answers; signed-in tokens stay valid. */
  reset(): void;
  close(): Promise<void>;
}

/** A lead's memory with every text empty and both lists empty, but for the fields given. */
export function dealMemory(fields: Partial<DealMemory> = {}): DealMemory {
  return readDeal({ memory: fields }).memory as DealMemory;
}

const ok = (body: unknown = {}): ServiceAnswer => ({ status: 200, body });
const fail = (status: number, error: string): ServiceAnswer => ({ status, body: { error } });

export async function startTestService(): Promise<TestService> {
  const tokens = new Map<string, string>();
  const overrides = new Map<string, Route>();
  const hanging: ServerResponse[] = [];
  let serial = 0;

  const signedIn = (request: ServiceRequest) => tokens.get(request.authorization?.replace(/^Bearer /, "") ?? "");
  const field = (request: ServiceRequest, key: string) => {
    const value = (request.body as Record<string, unknown> | undefined)?.[key];
    return typeof value === "string" ? value : "";
  };

  const routes: Record<string, Route> = {
    "POST /api/quorn/desktop/exchange": (request) => {
      const code = field(request, "code").toUpperCase();
      const email = service.codes.get(code);
      if (email === undefined) return fail(400, "Invalid or expired code.");
      service.codes.delete(code);
      return ok({ token: service.signIn(email), email });
    },
    "GET /api/quorn/me": (request) => {
      const email = signedIn(request);
      return email === undefined ? fail(401, "Not signed in.") : ok({ email, has_offer: service.hasOffer });
    },
    "POST /api/quorn/desktop/logout": () => ok(),
    "GET /api/quorn/deals": () => ok({ deals: service.deals }),
    "POST /api/quorn/deals": (request) => {
      const deal = { id: `d${++serial}`, name: field(request, "name"), company: field(request, "company"), memory: null };
      service.deals.push(deal);
      return ok({ deal });
    },
    "GET /api/tallis/today": () => ok({ meetings: service.meetings }),
    "POST /api/quorn/calls": () => ok({ call_id: `call-${++serial}-0123456789` }),
    "POST /api/quorn/calls/:id/consent": () => ok(),
    // The warm-up is answered; a turn has no suggestion unless a test streams one.
    "POST /api/quorn/calls/:id/turn": (request) => (objectOf(request.body).warm === true ? ok() : { status: 204 }),
    "POST /api/quorn/calls/:id/explain": () => ok({ alternative: "", why: "" }),
    "POST /api/quorn/calls/:id/end": () => ok(),
    "POST /api/quorn/stt/token": () => ok(service.stt),
  };

  function routeOf(method: string, path: string): string {
    return `${method} ${path.replace(/^\/api\/quorn\/calls\/[^/]+\//, "/api/quorn/calls/:id/")}`;
  }

  async function stream(response: ServerResponse, answer: Extract<ServiceAnswer, { stream: unknown }>) {
    response.writeHead(answer.status ?? 200, { "Content-Type": "application/json", ...answer.headers });
    response.flushHeaders();
    hanging.push(response);
    try {
      for await (const chunk of answer.stream) {
        // The page gave up on the reply (a newer turn or the end of the call).
        if (response.destroyed || response.writableEnded) return;
        response.write(chunk);
      }
      if (!response.writableEnded) response.end();
    } catch {
      response.destroy();
    }
  }

  function send(response: ServerResponse, answer: ServiceAnswer) {
    if (answer === "hang") {
      hanging.push(response);
      return;
    }
    if ("stream" in answer) {
      void stream(response, answer);
      return;
    }
    response.writeHead(answer.status, { "Content-Type": "application/json" });
    // A 204 has no body.
    response.end(answer.status === 204 ? undefined : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {}));
  }

  const server = createServer((message: IncomingMessage, response: ServerResponse) => {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Expose-Headers", "X-Quorn-Objective, X-Quorn-Banner, X-Quorn-Reason");
    if (message.method === "OPTIONS") {
      response.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, POST",
        "Access-Control-Allow-Headers": "Content-Type, Authorization",
      });
      response.end();
      return;
    }
    const chunks: Buffer[] = [];
    message.on("data", (chunk: Buffer) => chunks.push(chunk));
    message.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      let body: unknown;
      try {
        body = text === "" ? undefined : JSON.parse(text);
      } catch {
        body = text;
      }
      const path = new URL(message.url ?? "/", "http://x").pathname;
      const request = { method: message.method ?? "", path, authorization: message.headers.authorization, body };
      service.requests.push(request);
      service.trace?.(`${request.method} ${path}`);
      const route = routeOf(request.method, path);
      const handle = overrides.get(route) ?? routes[route];
      send(response, handle ? handle(request) : fail(404, "Not found."));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;

  const service: TestService = {
    origin: `http://127.0.0.1:${port}`,
    requests: [],
    codes: new Map(),
    deals: [],
    meetings: [],
    hasOffer: true,
    stt: { url: "wss://stt.test/listen", key: "stt-key" },
    signIn(email) {
      const token = `token-${++serial}`;
      tokens.set(token, email);
      return token;
    },
    answer(route, answer) {
      overrides.set(route, typeof answer === "function" ? answer : () => answer);
    },
    reset() {
      overrides.clear();
      Object.assign(service, { requests: [], deals: [], meetings: [], hasOffer: true, trace: undefined });
      service.codes.clear();
    },
    close() {
      // Requests left waiting get an answer, so that no client sees a broken connection.
      hanging.forEach((response) => (response.headersSent ? response.end() : response.writeHead(503).end()));
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return service;
}
