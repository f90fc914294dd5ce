import { useCallback, useEffect, useRef, useState } from "react";
import { serviceClient } from "../service/client";
import { shellBridge } from "../shell/bridge";
import { failureText } from "../shell/failureText";
import { currentToken, setToken } from "../shell/token";
import { ErrorBoundary, WindowError } from "../ui/ErrorBoundary";
import { AudioTestScreen } from "./audioTest/AudioTestScreen";
import { codeTexts } from "./connect/code";
import { ConnectScreen } from "./connect/ConnectScreen";
import { Header } from "./frame/Header";
import { InCallScreen } from "./frame/InCallScreen";
import type { MainScreen } from "./frame/screens";
import { StepRail } from "./frame/StepRail";
import { useAccount } from "./frame/useAccount";
import { useWindowEvents } from "./frame/useWindowEvents";
import { PreCallScreen } from "./precall/PreCallScreen";
import { whenCallEnds } from "./precall/callStart";
import { runSelfTest } from "./precall/selfTest";
import { pageQuit, pageStarts } from "./underWay";

/** The main window; a screen that fails to render leaves a message with the way back to the first screen. */
export function MainWindow() {
  return (
    <ErrorBoundary
      onError={(error) => void shellBridge.log(`main window: screen failed: ${failureText(error)}`)}
      fallback={(back) => (
        <div className="mx-auto flex h-full max-w-[28rem] flex-col justify-center px-6">
          <WindowError large backLabel="Back to the start" onBack={back} />
        </div>
      )}
    >
      <MainFrame />
    </ErrorBoundary>
  );
}

/** Header, step rail and the screen of the moment. */
function MainFrame() {
  const [screen, setScreen] = useState<MainScreen>(() => (currentToken() ? "setup" : "connect"));
  const [callId, setCallId] = useState<string | null>(null);
  const [signInNotice, setSignInNotice] = useState<string | null>(null);
  const showConnect = useCallback(() => setScreen("connect"), []);
  const { account, recheck } = useAccount(screen, showConnect);
  const screenNow = useRef(screen);
  screenNow.current = screen;
  // The running call, as soon as it changes: what a sign-in shows depends on it.
  const runningCall = useRef<string | null>(null);

  useEffect(() => void shellBridge.log(`main window: screen ${screen}`), [screen]);
  const shownEmail = account?.email ?? null;
  useEffect(() => {
    if (shownEmail !== null) void shellBridge.log(`main window: account ${shownEmail}`);
  }, [shownEmail]);

  const callStarted = (id: string) => {
    runningCall.current = id;
    setCallId(id);
    setScreen("incall");
  };

  // While a call runs or starts, nothing here may start a capture (the audio test's would replace
  // the call's): a sign-in then keeps the call's screen.
  const signedIn = () => {
    setSignInNotice(null);
    void pageStarts.settled().then(() => setScreen(() => (runningCall.current ? "incall" : "setup")));
  };

  useWindowEvents({
    signedIn,
    notKept: () => {
      setSignInNotice(codeTexts.notKept);
      setScreen("connect");
    },
    callEnded: (id) => {
      // Only the call this window shows: an earlier one can end while the next runs.
      if (id !== runningCall.current) return;
      runningCall.current = null;
      setCallId(null);
      setScreen((shown) => (shown === "connect" ? shown : "precall"));
    },
    selfTest: (seconds) => {
      if (screenNow.current !== "connect") setScreen("precall");
      void runSelfTest(seconds, callStarted);
    },
  });

  function signOut() {
    const token = currentToken();
    const endsFirst = runningCall.current;
    // The overlay ends a running call with the sign-in it started with: the service ends that
    // sign-in only after the call has ended.
    const logout = () => serviceClient.logout(token).catch(() => {});
    void pageQuit.beforeQuit(endsFirst ? whenCallEnds(endsFirst).then(logout) : logout());
    void setToken(null, null);
    setSignInNotice(null);
    setScreen("connect");
  }

  return (
    <div className="quiet-scroll h-full overflow-y-auto">
      <div className="mx-auto flex min-h-full max-w-[28rem] flex-col gap-4 px-6 pb-8 pt-4">
        <Header email={account?.email ?? null} onSignOut={signOut} />
        <StepRail key={screen} screen={screen} />
        <main key={`screen-${screen}`} className="pt-1">
          {screen === "connect" && <ConnectScreen onSignedIn={signedIn} notice={signInNotice} />}
          {screen === "setup" && <AudioTestScreen onDone={() => setScreen("precall")} />}
          {screen === "precall" &&
            (account ? (
              <PreCallScreen account={account} onStarted={callStarted} onRecheckAccount={recheck} />
            ) : (
              <p className="animate-enter font-mono text-[12px] text-muted">Checking your account…</p>
            ))}
          {screen === "incall" && <InCallScreen callId={callId} />}
        </main>
      </div>
    </div>
  );
}
