import { afterEach, describe, expect, test } from 'vitest';
import { SHARED_STATE_EVENT, SharedStateReplica } from '../src/platform/shared_state';
import { de } from '../src/translations/de';
import { en } from '../src/translations/en';
import { es } from '../src/translations/es';
import { fr } from '../src/translations/fr';
import {
  initLocale,
  installLocaleHook,
  locale,
  LOCALE_STORAGE_KEY,
  setLocale,
  startLanguage,
  t,
  tf,
} from '../src/translations';
import { pt } from '../src/translations/pt';
import { ru } from '../src/translations/ru';
import { zh } from '../src/translations/zh';
import { installBridge, settle, type FakeBridge } from './fake_bridge';

const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  locale.value = 'en';
  window.localStorage.clear();
});

function leafKeys(node: object, prefix = ''): string[] {
  return Object.entries(node).flatMap(([k, v]) =>
    typeof v === 'string' ? [prefix + k] : leafKeys(v as object, `${prefix}${k}.`),
  );
}

const OTHERS = [
  ['es', es],
  ['ru', ru],
  ['fr', fr],
  ['pt', pt],
  ['de', de],
  ['zh', zh],
] as const;

// The three walk settings are not translated but into Russian yet; they show in English.
const ENGLISH_ONLY = ['canvas.walkFov', 'canvas.walkStepHeight', 'canvas.walkThirdPerson'];

describe('translations', () => {
  test.each(OTHERS)('every %s key exists in English', (_lang, dict) => {
    const english = new Set(leafKeys(en));
    expect(leafKeys(dict).filter((k) => !english.has(k))).toEqual([]);
  });

  test.each(OTHERS)('every English key is in %s', (lang, dict) => {
    const have = new Set(leafKeys(dict));
    const missing = leafKeys(en).filter((k) => !have.has(k));
    expect(missing).toEqual(lang === 'ru' ? [] : ENGLISH_ONLY);
  });

  test.each(['en', ...OTHERS.map(([lang]) => lang)])('%s has the 38 namespaces', (lang) => {
    const dict = lang === 'en' ? en : OTHERS.find(([l]) => l === lang)![1];
    expect(Object.keys(dict)).toEqual(Object.keys(en));
    expect(Object.keys(en)).toHaveLength(38);
  });

  test('in Spanish the walk field of view shows its English text', () => {
    setLocale('es');
    expect(t('canvas.walkFov')).toBe('Field of view');
    expect(t('canvas.tools.walk')).toBe('Caminar');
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

describe('the language across web views', () => {
  let bridge: FakeBridge;

  async function page(hubLocale: unknown, stored?: string): Promise<SharedStateReplica> {
    if (stored) window.localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    bridge = installBridge(
      (cmd) => (cmd === 'shared_state_snapshot' ? { locale: { rev: 2, value: hubLocale } } : null),
      'native-settings',
    );
    const replica = new SharedStateReplica();
    cleanups.push(
      initLocale(replica),
      () => replica.reset(),
      () => bridge.uninstall(),
    );
    await settle();
    return replica;
  }

  function localeWrites(): unknown[] {
    return bridge.calls
      .filter((c) => c.cmd === 'shared_state_set')
      .map((c) => (c.args as { value: unknown }).value);
  }

  test('the first page seeds the hub with its own language', async () => {
    await page(null, 'fr');
    expect(localeWrites()).toEqual(['fr']);
  });

  test('the hub language wins over the stored one and is remembered', async () => {
    await page('de', 'fr');
    expect([locale.value, document.documentElement.lang, t('about.close')]).toEqual([
      'de',
      'de',
      'Schließen',
    ]);
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    expect(localeWrites()).toEqual([]);
  });

  test('another view choosing a language changes this one; other values do not', async () => {
    await page('en');
    let rev = 3;
    const change = (value: unknown, origin = 'native-renderer-left') =>
      bridge.emit(SHARED_STATE_EVENT, { key: 'locale', rev: rev++, origin, value });
    change('zh');
    expect([locale.value, t('about.close')]).toEqual(['zh', '关闭']);
    for (const bad of ['pt-BR', 'EN', 7, null, '']) change(bad);
    expect(locale.value).toBe('zh');
    expect(localeWrites()).toEqual([]);
  });

  test('choosing here, by hand or through the page hook, tells the hub', async () => {
    await page('en');
    cleanups.push(installLocaleHook());
    setLocale('ru');
    expect(window.__quovixSetLocale?.('de')).toBe(true);
    expect(window.__quovixSetLocale?.('pt-BR')).toBe(false);
    await settle();
    expect(localeWrites()).toEqual(['ru', 'de']);
    expect(bridge.calls.find((c) => c.cmd === 'shared_state_set')?.args).toEqual({
      key: 'locale',
      value: 'ru',
    });
    expect(locale.value).toBe('de');
  });
});
