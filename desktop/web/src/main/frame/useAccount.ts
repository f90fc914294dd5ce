// The account check: on every screen but the sign-in screen, ask the service who is signed in. A
// 401 means the token is no longer valid: the page signs out. Other failures keep the last answer.
import { useEffect, useState } from "react";
import { ApiError, serviceClient } from "../../service/client";
import { setToken } from "../../shell/token";
import type { MainScreen } from "./screens";

/** The signed-in account as the service describes it. */
export type Account = Awaited<ReturnType<typeof serviceClient.me>>;

export function useAccount(screen: MainScreen, signedOut: () => void): Account | null {
  const [account, setAccount] = useState<Account | null>(null);
  useEffect(() => {
    if (screen === "connect") return;
    serviceClient.me().then(setAccount, (failure: unknown) => {
      if (!(failure instanceof ApiError) || failure.status !== 401) return;
      void setToken(null, null);
      signedOut();
    });
  }, [screen, signedOut]);
  return account;
}
