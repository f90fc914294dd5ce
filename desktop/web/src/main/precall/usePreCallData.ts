// What the pre-call screen keeps up to date while it shows: the leads, the day's meetings (every
// 60 s) and the running meeting applications (every 3 s), choosing the first application found
// until the rep chooses.
import { useCallback, useEffect, useRef, useState } from "react";
import { serviceClient } from "../../service/client";
import type { Deal, Meeting } from "../../service/shapes";
import { shellBridge } from "../../shell/bridge";
import type { MeetingApp } from "../../shell/types";
import { autoChoice } from "./appChoice";

const meetingsEveryMs = 60_000;
const appsEveryMs = 3_000;

export function usePreCallData() {
  const [leads, setLeads] = useState<Deal[]>([]);
  const [meetings, setMeetings] = useState<Meeting[]>([]);
  const [apps, setApps] = useState<MeetingApp[]>([]);
  const [appChoice, setAppChoice] = useState("");
  const repChose = useRef(false);
  const chooseApp = useCallback((choice: string) => {
    repChose.current = true;
    setAppChoice(choice);
  }, []);

  /** Asks for the leads again; a failure keeps the list. */
  const reloadLeads = useCallback(async (): Promise<void> => {
    try {
      setLeads((await serviceClient.deals()).deals);
    } catch {
      // the list stays as it was
    }
  }, []);

  useEffect(() => {
    void reloadLeads();
    const readMeetings = () =>
      serviceClient.today().then(
        ({ meetings }) => setMeetings(meetings),
        () => setMeetings([]),
      );
    const readApps = () =>
      shellBridge.meetingApps().then(
        (found) => {
          setApps(found);
          setAppChoice((choice) => autoChoice(choice, found, repChose.current));
        },
        () => {},
      );
    void readMeetings();
    void readApps();
    const timers = [setInterval(readMeetings, meetingsEveryMs), setInterval(readApps, appsEveryMs)];
    return () => timers.forEach(clearInterval);
  }, [reloadLeads]);

  return { leads, reloadLeads, meetings, apps, appChoice, chooseApp };
}
