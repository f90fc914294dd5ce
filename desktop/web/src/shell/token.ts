// The web service's sign-in token: loaded once at start-up from the secrets store (moving a token
// that an older version kept in local storage), and changed at sign-in and sign-out.
import { currentToken, setCurrentToken } from "../service/token";
import { secretStore } from "./bridge";
import { removeStored, storageKeys, writeStored } from "./storage";

export { currentToken };

const sessionKey = "session";
let loading: Promise<void> | null = null;

async function readToken(): Promise<void> {
  try {
    let token = await secretStore.get(sessionKey);
    if (!token) {
      // Read directly: a storage that refuses is reported here, unlike elsewhere.
      const older = window.localStorage.getItem(storageKeys.token);
      if (older !== null) {
        token = older;
        secretStore.set(sessionKey, older).catch(() => {});
      }
    }
    setCurrentToken(token || null);
    window.localStorage.removeItem(storageKeys.token);
  } catch (error) {
    setCurrentToken(null);
    console.error("keychain unavailable", error);
  }
}

/** Loads the token into memory; only the first call of a page load does anything. */
export function loadToken(): Promise<void> {
  loading ??= readToken();
  return loading;
}

/**
 * Sets the token in memory at once and stores it (or removes it) in the secrets store. The e-mail
 * address, when the argument is given, is kept in local storage; null or "" removes it. Resolves
 * to whether the store did as asked. A token that the store could not keep is dropped again, with
 * its e-mail address, unless another has taken its place meanwhile: a sign-in that the next start
 * would not have must not pass for one.
 */
export function setToken(token: string | null, email?: string | null): Promise<boolean> {
  setCurrentToken(token);
  const write = token ? secretStore.set(sessionKey, token) : secretStore.del(sessionKey);
  if (email !== undefined) {
    if (email) writeStored(storageKeys.email, email);
    else removeStored(storageKeys.email);
  }
  return write.then(
    () => true,
    (error: unknown) => {
      console.error("keychain write failed", error);
      if (token && currentToken() === token) {
        setCurrentToken(null);
        removeStored(storageKeys.email);
      }
      return false;
    },
  );
}

let reloading: Promise<void> = Promise.resolve();

/**
 * Reads the token again from the secrets store. Sign-in and sign-out happen in the main window,
 * so the overlay, loaded once at start, reads it again when a call starts; a store that refuses
 * leaves the token as it was.
 */
export function reloadToken(): Promise<void> {
  reloading = secretStore.get(sessionKey).then(
    (token) => setCurrentToken(token || null),
    () => {},
  );
  return reloading;
}

/** Resolves once the last `reloadToken` has finished. */
export function tokenReloaded(): Promise<void> {
  return reloading;
}
