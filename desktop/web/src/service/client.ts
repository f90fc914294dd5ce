// The page's client of the web service: JSON requests with the bearer token, one method per
// endpoint, and the streamed turn request. The page calls the service directly; the shell takes no
// part. No time-outs or retries: a request waits as long as the web view lets it.
import type { CallState, TurnRequest, Utterance } from "../shared/turnTypes";
import { serviceBaseUrl } from "./baseUrl";
import {
  listOf,
  objectOf,
  readDeal,
  readMeeting,
  textOf,
  type Deal,
  type Meeting,
} from "./shapes";
import { currentToken } from "./token";

/** An error reply of the service; failures without a reply raise the web view's own errors. */
export class ApiError extends Error {
  readonly status: number;

  constructor(status: number, message: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export interface RequestOptions {
  method?: string;
  /** Sent as JSON text. */
  body?: unknown;
  /** Added last, so they win over the usual headers. */
  headers?: Record<string, string>;
}

export interface ExplainRequest {
  transcript: Utterance[];
  state: CallState;
  say_this: string;
  next_move: string;
}

export interface EndRequest {
  transcript: Utterance[];
  state: CallState;
}

function requestHeaders(extra: Record<string, string> = {}): Headers {
  const headers = new Headers({ "Content-Type": "application/json" });
  const token = currentToken();
  if (token) headers.set("Authorization", `Bearer ${token}`);
  for (const [name, value] of Object.entries(extra)) headers.set(name, value);
  return headers;
}

/** The reply body as JSON; an empty body or one that is not JSON counts as the empty object. */
async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

function replyError(status: number, body: unknown, fallback: string): ApiError {
  const message = objectOf(body).error;
  return new ApiError(status, typeof message === "string" && message !== "" ? message : fallback);
}

/** The client of the service at one origin; the page uses the one at `serviceBaseUrl`. */
export function serviceAt(baseUrl: string) {
  async function apiRequest(path: string, options: RequestOptions = {}): Promise<unknown> {
    const response = await fetch(baseUrl + path, {
      method: options.method ?? "GET",
      headers: requestHeaders(options.headers),
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
    });
    const body = await readJson(response);
    if (!response.ok) {
      throw replyError(response.status, body, `Request failed (${response.status})`);
    }
    return body;
  }

  const post = (path: string, body?: unknown) => apiRequest(path, { method: "POST", body });
  const callPath = (callId: string, action: string) => `/api/quorn/calls/${callId}/${action}`;

  const serviceClient = {
    async exchange(code: string, label: string): Promise<{ token: string; email: string }> {
      const reply = objectOf(await post("/api/quorn/desktop/exchange", { code, label }));
      return { token: textOf(reply.token), email: textOf(reply.email) };
    },
    async me(): Promise<{ email: string; has_offer: boolean }> {
      const reply = objectOf(await apiRequest("/api/quorn/me"));
      // Only a service that says so sends the rep to the offer set-up.
      return { email: textOf(reply.email), has_offer: typeof reply.has_offer === "boolean" ? reply.has_offer : true };
    },
    /** Ends the sign-in of `token` (the one in use unless given) with the service. */
    logout: (token: string | null = currentToken()) =>
      token === null
        ? Promise.resolve({})
        : apiRequest("/api/quorn/desktop/logout", { method: "POST", headers: { Authorization: `Bearer ${token}` } }),
    async deals(): Promise<{ deals: Deal[] }> {
      const reply = objectOf(await apiRequest("/api/quorn/deals"));
      return { deals: listOf(reply.deals).map(readDeal) };
    },
    async createDeal(name: string, company: string): Promise<{ deal: Deal }> {
      const reply = objectOf(await post("/api/quorn/deals", { name, company }));
      return { deal: readDeal(reply.deal) };
    },
    async today(): Promise<{ meetings: Meeting[] }> {
      const reply = objectOf(await apiRequest("/api/tallis/today"));
      return { meetings: listOf(reply.meetings).map(readMeeting) };
    },
    async startCall(dealId: string): Promise<{ call_id: string }> {
      const reply = objectOf(await post("/api/quorn/calls", { deal_id: dealId, client: "desktop" }));
      return { call_id: textOf(reply.call_id) };
    },
    consent: (callId: string) => post(callPath(callId, "consent")),
    warmTurn: (callId: string) => post(callPath(callId, "turn"), { warm: true }),
    async sttToken(callId: string): Promise<{ url: string; key: string }> {
      const reply = objectOf(await post("/api/quorn/stt/token", { call_id: callId }));
      return { url: textOf(reply.url), key: textOf(reply.key) };
    },
    async explain(callId: string, body: ExplainRequest): Promise<{ alternative: string; why: string }> {
      const reply = objectOf(await post(callPath(callId, "explain"), body));
      return { alternative: textOf(reply.alternative), why: textOf(reply.why) };
    },
    end: (callId: string, body: EndRequest) => post(callPath(callId, "end"), body),
  };

  /**
   * Streams one suggestion: calls `onHeaders` with the reply's headers, then `onChunk` with the whole
   * text so far after every chunk, and returns the whole text (empty when the service has none).
   * Aborting the signal ends the request or the reading with the web view's abort error.
   */
  async function streamTurn(
    callId: string,
    body: TurnRequest,
    signal: AbortSignal,
    onChunk: (textSoFar: string) => void,
    onHeaders?: (headers: Headers) => void,
  ): Promise<string> {
    const response = await fetch(baseUrl + callPath(callId, "turn"), {
      method: "POST",
      headers: requestHeaders(),
      body: JSON.stringify(body),
      signal,
    });
    if (!response.ok) {
      throw replyError(response.status, await readJson(response), "No suggestion came back.");
    }
    if (response.status === 204) return "";
    onHeaders?.(response.headers);
    if (!response.body) throw new ApiError(500, "No stream.");

    // A character split between two chunks is completed by the next one.
    const decoder = new TextDecoder();
    const reader = response.body.getReader();
    let text = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      onChunk(text);
    }
    return text + decoder.decode();
  }

  /** Pages of the service, opened in the user's browser. */
  const servicePages = {
    desktopSignIn: `${baseUrl}/quornvale/desktop`,
    offerSetup: `${baseUrl}/quornvale/setup`,
    callSummary: (callId: string) => `${baseUrl}/quornvale/call/${callId}/summary`,
  };

  return { apiRequest, serviceClient, streamTurn, servicePages };
}

export const { apiRequest, serviceClient, streamTurn, servicePages } = serviceAt(serviceBaseUrl);
