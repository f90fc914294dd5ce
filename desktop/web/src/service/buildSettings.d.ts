// Replaced at build time from the environment (see vite.config.ts).
declare const __QUORNVALE_SERVICE_URL__: string;
