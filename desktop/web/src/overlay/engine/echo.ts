// The microphone also hears the call's audio from the speakers. A microphone line that repeats
// what the call said a moment ago is that echo, not the rep, and is dropped.

/** How long a call-audio text can come back as an echo. */
export const echoWindowMs = 8_000;
/** At most this many recent texts are kept, which bounds the work per microphone line. */
export const echoSnippetLimit = 12;
/** Shorter microphone lines are never taken for an echo: too little to compare. */
const minEchoTokens = 3;
/** The share of the microphone's tokens that the call must have said. */
const echoShare = 0.7;

export interface EchoSnippet {
  at: number;
  text: string;
  /** The text's tokens, cut once when it is kept rather than at every microphone line. */
  tokens: ReadonlySet<string>;
}

function echoTokens(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9 ]+/g, " ")
    .split(/\s+/)
    .filter((token) => token.length >= 2);
}

function repeats(micTokens: readonly string[], heard: ReadonlySet<string>): boolean {
  if (micTokens.length < minEchoTokens) return false;
  const shared = micTokens.filter((token) => heard.has(token)).length;
  return shared / micTokens.length >= echoShare;
}

/** Whether a microphone text repeats a call-audio text. */
export function echoMatches(micText: string, callText: string): boolean {
  return repeats(echoTokens(micText), new Set(echoTokens(callText)));
}

export function echoSnippet(at: number, text: string): EchoSnippet {
  return { at, text, tokens: new Set(echoTokens(text)) };
}

const recent = (snippet: EchoSnippet, now: number) => now - snippet.at < echoWindowMs;

/** The snippets with a new one added: older ones dropped, the last few kept. */
export function withEchoSnippet(snippets: readonly EchoSnippet[], added: EchoSnippet): EchoSnippet[] {
  return [...snippets.filter((snippet) => recent(snippet, added.at)), added].slice(-echoSnippetLimit);
}

/** Whether a microphone text echoes any call-audio text of the last few seconds. */
export function echoesCall(snippets: readonly EchoSnippet[], micText: string, now: number): boolean {
  const mic = echoTokens(micText);
  return snippets.some((snippet) => recent(snippet, now) && repeats(mic, snippet.tokens));
}
