/** The main window's screens, in the order the rep meets them. */
export type MainScreen = "connect" | "setup" | "precall" | "incall";

/** The step each screen stands for on the rail; "incall" lies past all three. */
export const stepOf: Record<MainScreen, number> = { connect: 0, setup: 1, precall: 2, incall: 3 };
