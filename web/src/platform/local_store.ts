// Local storage as the front end's preferences use it: a page without storage (or with a full or
// forbidden one) keeps working with defaults, and a read never throws whatever was stored.

/** The stored text, or null when absent or unreadable. */
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored JSON value, or undefined when absent, unreadable or not JSON. */
export function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Stores a text; without storage the choice lasts for this page only. */
export function writeStored(key: string, text: string): void {
  try {
    window.localStorage.setItem(key, text);
  } catch {
    // Nothing to do: the value stays in the page.
  }
}
