// PKCE (RFC 7636, method S256) and the base64url coding the account exchange uses.

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** Decodes base64url text (padding optional) to a UTF-8 string; throws on bad input. */
export function base64UrlDecodeText(text: string): string {
  const base = text.replace(/-/g, "+").replace(/_/g, "/");
  const padded = base + "=".repeat((4 - (base.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

export interface CryptoSource {
  getRandomValues<T extends Uint8Array<ArrayBuffer>>(bytes: T): T;
  subtle: { digest(algorithm: string, data: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer> };
}

/** 32 random bytes as base64url without padding: 43 characters. */
export function makeVerifier(source: CryptoSource): string {
  const bytes = new Uint8Array(32);
  source.getRandomValues(bytes);
  return base64UrlEncode(bytes);
}

/** base64url of the SHA-256 digest of the verifier's text. */
export async function challengeOf(verifier: string, source: CryptoSource): Promise<string> {
  const digest = await source.subtle.digest("SHA-256", new Uint8Array(new TextEncoder().encode(verifier)));
  return base64UrlEncode(new Uint8Array(digest));
}

/** The random state that ties a callback to the sign-in that asked for it. */
export function makeState(source: CryptoSource): string {
  const bytes = new Uint8Array(16);
  source.getRandomValues(bytes);
  return base64UrlEncode(bytes);
}
