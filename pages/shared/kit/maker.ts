// The maker's addresses that the about block links to; the native side allows exactly these.
export const MAKER_SITE_URL = "https://varnel.app";
export const MAKER_SUPPORT_EMAIL = "support@varnel.app";

export interface AboutLinks {
  terms: string;
  privacy: string;
  contact: string;
  report: string;
}

export function aboutLinks(reportSubject: string): AboutLinks {
  return {
    terms: `${MAKER_SITE_URL}/terms`,
    privacy: `${MAKER_SITE_URL}/privacy`,
    contact: `mailto:${MAKER_SUPPORT_EMAIL}`,
    report: `mailto:${MAKER_SUPPORT_EMAIL}?subject=${encodeURIComponent(reportSubject)}`,
  };
}
