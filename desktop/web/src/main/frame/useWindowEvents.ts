// The main window's listeners, set up at its first render and kept for the whole run: sign-in
// links, the end of a call in the overlay, the shell's self-test request and the program's quit.
import { useEffect, useRef } from "react";
import { callEvents } from "../../shell/activeCall";
import { shellBridge, windowEvents } from "../../shell/bridge";
import { codeFromLink } from "../connect/code";
import { exchangeCode } from "../connect/exchangeCode";
import { failureText } from "../../shell/failureText";
import { objectOf } from "../../service/shapes";
import { pageQuit, pageStarts } from "../underWay";

export interface WindowEventHandlers {
  signedIn: () => void;
  /** A sign-in by link whose token the secrets store refused. */
  notKept: () => void;
  callEnded: (callId: unknown) => void;
  selfTest: (seconds: number) => void;
}

export function useWindowEvents(handlers: WindowEventHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    const log = shellBridge.log;
    const onConnectUrl = (link: unknown) => {
      const code = codeFromLink(link);
      if (!code) return;
      // A refused code changes nothing and shows nothing.
      void exchangeCode(code).then((signIn) => {
        if (signIn === "signed-in") latest.current.signedIn();
        else if (signIn === "not-kept") latest.current.notKept();
      });
    };
    // The program ends once every window has finished: here, the call starts under way.
    const onQuitRequested = () => {
      if (pageStarts.busy()) log("main window: the program is quitting; the call start under way finishes first");
      void pageQuit.quit().then(() => shellBridge.readyToQuit(), () => {});
    };
    const onSelfTest = (seconds: unknown) => {
      if (typeof seconds !== "number" || !Number.isFinite(seconds)) return;
      log(`main window: selftest event (${seconds})`);
      latest.current.selfTest(seconds);
    };

    log("main window: selftest listener registering");
    const selfTest = windowEvents.on("selftest", onSelfTest);
    selfTest.then(
      () => log("main window: selftest listener registered"),
      (failure: unknown) => log(`main window: selftest listen failed: ${failureText(failure)}`),
    );
    const listening = [
      shellBridge.onConnectUrl(onConnectUrl),
      windowEvents.on(callEvents.ended, (payload) => latest.current.callEnded(objectOf(payload).callId)),
      shellBridge.onQuitRequested(onQuitRequested),
      selfTest,
    ];
    return () => listening.forEach((stop) => stop.then((call) => call(), () => {}));
  }, []);
}
