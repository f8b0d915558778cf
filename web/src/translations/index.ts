// The translation store: seven languages, looked up by dotted key with English as the fallback.
// The current language is a signal, so every view that calls `t` re-renders when it changes.
// Inside the desktop program the language is also the hub key `locale`: a choice made in one web
// view reaches all the others, and the native side titles its windows in it.

import { signal } from '@preact/signals';
import { hasBridge } from '../platform/ipc';
import { SharedValue, sharedState, type SharedStateReplica } from '../platform/shared_state';
import { de } from './de';
import { en, type Dictionary } from './en';
import { es } from './es';
import { fr } from './fr';
import { pt } from './pt';
import { ru } from './ru';
import { zh } from './zh';

/** The languages in the order the language selector lists them, with their own names. */
export const LANGUAGES = [
  { value: 'en', label: 'English' },
  { value: 'es', label: 'Español' },
  { value: 'ru', label: 'Русский' },
  { value: 'fr', label: 'Français' },
  { value: 'pt', label: 'Português' },
  { value: 'de', label: 'Deutsch' },
  { value: 'zh', label: '中文' },
] as const;

export type Language = (typeof LANGUAGES)[number]['value'];

const DICTIONARIES: Record<Language, Dictionary> = { en, es, ru, fr, pt, de, zh };
export const LOCALE_STORAGE_KEY = 'ifcviewer.locale';

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && LANGUAGES.some((l) => l.value === value);
}

export const locale = signal<Language>('en');

function lookup(dict: Dictionary, key: string): string | undefined {
  let node: unknown = dict;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object') return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : undefined;
}

/**
 * The text at a dotted key in the current language, else in English, else the key itself
 * (callers that build keys from data treat a result equal to the key as "no text").
 */
export function t(key: string): string {
  const lang = locale.value;
  return lookup(DICTIONARIES[lang], key) ?? (lang === 'en' ? undefined : lookup(en, key)) ?? key;
}

/** `t` with each named placeholder replaced once, by plain text substitution. */
export function tf(key: string, values: Record<string, string | number>): string {
  let text = t(key);
  for (const [name, value] of Object.entries(values))
    text = text.replace(`{${name}}`, String(value));
  return text;
}

function storedLanguage(): Language | null {
  try {
    const value = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    return isLanguage(value) ? value : null;
  } catch {
    return null;
  }
}

/** The language to start in: the stored choice, else the browser's first known language, else English. */
export function startLanguage(
  nav: Pick<Navigator, 'languages' | 'language'> = navigator,
): Language {
  const stored = storedLanguage();
  if (stored) return stored;
  const preferred = nav.languages?.length ? nav.languages : [nav.language || 'en'];
  for (const tag of preferred) {
    const base = String(tag).toLowerCase().split(/[-_]/)[0];
    if (isLanguage(base)) return base;
  }
  return 'en';
}

export const LOCALE_KEY = 'locale';

let hubLocale: SharedValue<unknown> | null = null;

function apply(lang: Language): void {
  locale.value = lang;
  document.documentElement.lang = lang;
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, lang);
  } catch {
    // A page without storage keeps the language for this session only.
  }
}

/**
 * Chooses the start language and marks the document with it. Inside the desktop program it also
 * follows the hub key `locale`, and the first page to connect seeds the key with its own
 * language, so the native windows get one even when the user never chose. Returns the function
 * that stops following.
 */
export function initLocale(replica: SharedStateReplica = sharedState): () => void {
  locale.value = startLanguage();
  document.documentElement.lang = locale.value;
  if (!hasBridge()) return () => {};
  hubLocale?.dispose();
  const key = new SharedValue<unknown>(
    LOCALE_KEY,
    null,
    (value) => {
      // Another view's choice; anything that is not one of ours (null, "pt-BR", 7) is ignored.
      if (isLanguage(value)) apply(value);
    },
    replica,
  );
  hubLocale = key;
  const stopSeed = replica.whenReady(() => {
    if (hubLocale === key && key.value === null) key.value = locale.value;
  });
  return () => {
    stopSeed();
    key.dispose();
    if (hubLocale === key) hubLocale = null;
  };
}

/** Makes a language current, remembers it for the next start and tells the other views. */
export function setLocale(lang: Language): void {
  apply(lang);
  if (hubLocale) hubLocale.value = lang;
}

declare global {
  interface Window {
    /** Chooses the language from a script the native side or a test evaluates in the page. */
    __quovixSetLocale?: (lang: unknown) => boolean;
  }
}

/** Installs `window.__quovixSetLocale`, which takes one of the seven values and nothing else. */
export function installLocaleHook(): () => void {
  const hook = (lang: unknown): boolean => {
    if (!isLanguage(lang)) return false;
    setLocale(lang);
    return true;
  };
  window.__quovixSetLocale = hook;
  return () => {
    if (window.__quovixSetLocale === hook) delete window.__quovixSetLocale;
  };
}
