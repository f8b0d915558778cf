import { afterEach, describe, expect, test } from 'vitest';
import { de } from '../src/translations/de';
import { en } from '../src/translations/en';
import { es } from '../src/translations/es';
import { fr } from '../src/translations/fr';
import { locale, LOCALE_STORAGE_KEY, setLocale, startLanguage, t, tf } from '../src/translations';
import { pt } from '../src/translations/pt';
import { ru } from '../src/translations/ru';
import { zh } from '../src/translations/zh';

afterEach(() => {
  locale.value = 'en';
  window.localStorage.clear();
});

function leafKeys(node: object, prefix = ''): string[] {
  return Object.entries(node).flatMap(([k, v]) =>
    typeof v === 'string' ? [prefix + k] : leafKeys(v as object, `${prefix}${k}.`),
  );
}

describe('translations', () => {
  test.each([
    ['es', es],
    ['ru', ru],
    ['fr', fr],
    ['pt', pt],
    ['de', de],
    ['zh', zh],
  ])('every %s key exists in English', (_lang, dict) => {
    const english = new Set(leafKeys(en));
    expect(leafKeys(dict).filter((k) => !english.has(k))).toEqual([]);
  });

  test('lookup falls back to English, then to the key', () => {
    setLocale('de');
    expect(t('about.close')).toBe('Schließen');
    expect(document.documentElement.lang).toBe('de');
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    expect(t('no.such.key')).toBe('no.such.key');
    expect(t('about')).toBe('about');
  });

  test('placeholders are replaced as plain text', () => {
    expect(tf('loader.opening', { file: 'a{file}.ifc' })).toBe('Opening a{file}.ifc…');
  });

  test.each([
    [['pt-BR', 'en'], 'pt'],
    [['it'], 'en'],
    [['it', 'zh_CN'], 'zh'],
    [[], 'en'],
  ])('browser languages %j start in %s', (languages, expected) => {
    expect(startLanguage({ languages, language: languages[0] ?? '' })).toBe(expected);
  });

  test('a stored language wins; a malformed one is ignored', () => {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, 'ru');
    expect(startLanguage({ languages: ['fr'], language: 'fr' })).toBe('ru');
    window.localStorage.setItem(LOCALE_STORAGE_KEY, 'xx');
    expect(startLanguage({ languages: ['fr'], language: 'fr' })).toBe('fr');
  });
});
