// The account check: on every screen but the sign-in screen, and after every change of the token,
// ask the service who is signed in. Only the answer for the token in use is shown: a sign-in or a
// sign-out takes the old account off the header at once. A 401 for the token in use means it is no
// longer valid: the page signs out. Other failures keep the last answer.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { ApiError, serviceClient } from "../../service/client";
import { currentToken, onTokenChange } from "../../service/token";
import { setToken } from "../../shell/token";
import type { MainScreen } from "./screens";

/** The signed-in account as the service describes it. */
export type Account = Awaited<ReturnType<typeof serviceClient.me>>;

export interface AccountCheck {
  account: Account | null;
  /** Asks again, as after a change on the service's website. */
  recheck(): void;
}

export function useAccount(screen: MainScreen, signedOut: () => void): AccountCheck {
  const token = useSyncExternalStore(onTokenChange, currentToken);
  const [checked, setChecked] = useState<{ token: string | null; account: Account } | null>(null);
  const [rechecks, setRechecks] = useState(0);

  useEffect(() => {
    if (screen === "connect") return;
    let current = true;
    // A reply counts only while its request's token is still the one in use.
    const stillInUse = () => current && currentToken() === token;
    serviceClient.me().then(
      (account) => {
        if (stillInUse()) setChecked({ token, account });
      },
      (failure: unknown) => {
        if (!stillInUse() || !(failure instanceof ApiError) || failure.status !== 401) return;
        void setToken(null, null);
        signedOut();
      },
    );
    return () => {
      current = false;
    };
  }, [screen, token, rechecks, signedOut]);

  const recheck = useCallback(() => setRechecks((n) => n + 1), []);
  return { account: token !== null && checked?.token === token ? checked.account : null, recheck };
}
