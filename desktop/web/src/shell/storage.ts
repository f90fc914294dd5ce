// The keys the page keeps in the web view's local storage (and one in its session storage, which
// lasts for the program's run). Reads and writes never throw: a storage that refuses counts as empty,
// and a write it refuses is lost.

export const storageKeys = {
  /** Older place of the bearer token, read once and removed by `loadToken`. */
  token: "quornvale.token",
  email: "quornvale.email",
  /** The chosen microphone's name; the empty text for the system default. */
  mic: "quornvale.mic",
  activeCall: "quornvale.activeCall",
  /** The lines and call state that the overlay has of the running call. */
  callRecord: "quornvale.callRecord",
  /** In session storage: the call that this run of the program took. */
  callTakenHere: "quornvale.callTakenHere",
} as const;

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a full or refused storage loses the value
  }
}

export function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to do
  }
}

/** The web view's session storage, which lasts as long as the program's run; it may throw. */
export const sessionStore = {
  getItem: (key: string) => window.sessionStorage.getItem(key),
  setItem: (key: string, value: string) => window.sessionStorage.setItem(key, value),
  removeItem: (key: string) => window.sessionStorage.removeItem(key),
};
