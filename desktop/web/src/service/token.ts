// The web service's bearer token held in memory. Every request reads it when it is sent; sign-in
// and sign-out change it, and whatever shows the account follows each change.
let token: string | null = null;
const listeners = new Set<() => void>();

export function currentToken(): string | null {
  return token;
}

export function setCurrentToken(value: string | null): void {
  if (value === token) return;
  token = value;
  listeners.forEach((listener) => listener());
}

/** Calls `listener` after every change of the token; the result stops it. */
export function onTokenChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
