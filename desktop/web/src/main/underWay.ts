// Work of the main window that others wait for: call starts, which a sign-in lets finish before it
// changes the screen, and everything that the program's quit waits for (starts, and sign-outs whose
// request waits for the running call's end).

/** Promises still running, so that something can wait until none is left. */
export interface WorkSet {
  /** Keeps `work` until it settles; returns it. */
  track<T>(work: Promise<T>): Promise<T>;
  busy(): boolean;
  /** Resolves once nothing is running, work added meanwhile included. */
  settled(): Promise<void>;
}

export function createWorkSet(): WorkSet {
  const running = new Set<Promise<unknown>>();
  return {
    track(work) {
      running.add(work);
      const done = () => void running.delete(work);
      work.then(done, done);
      return work;
    },
    busy: () => running.size > 0,
    async settled() {
      while (running.size > 0) await Promise.allSettled([...running]);
    },
  };
}

/** The program's quit as the main window sees it. */
export interface QuitWatch {
  quitting(): boolean;
  /** Keeps `work` for the quit to wait for; returns it. */
  beforeQuit<T>(work: Promise<T>): Promise<T>;
  /** Marks the quit and resolves once the work kept for it has finished. */
  quit(): Promise<void>;
}

export function createQuitWatch(): QuitWatch {
  const work = createWorkSet();
  let quitting = false;
  return {
    quitting: () => quitting,
    beforeQuit: (promise) => work.track(promise),
    quit() {
      quitting = true;
      return work.settled();
    },
  };
}

/** The main window's own, for its whole life. */
export const pageStarts = createWorkSet();
export const pageQuit = createQuitWatch();
