// The web service's bearer token held in memory. Every request reads it when it is sent; sign-in
// and sign-out change it.
let token: string | null = null;

export function currentToken(): string | null {
  return token;
}

export function setCurrentToken(value: string | null): void {
  token = value;
}
