/** The web service's origin without a trailing slash, fixed when the page is built. */
export const serviceBaseUrl: string = __QUORNVALE_SERVICE_URL__;
