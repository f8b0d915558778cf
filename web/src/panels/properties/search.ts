// The panel's search: a row stays when its set name, its own name or its value text holds the
// trimmed, lower-cased query; sets left without rows disappear.

import type { QuantityGroup } from './element';

export function normaliseQuery(text: string, locale?: string): string {
  return text.trim().toLocaleLowerCase(locale);
}

function has(text: string, query: string, locale?: string): boolean {
  return text.toLocaleLowerCase(locale).includes(query);
}

/** The rows kept by `query`; a value is matched by its `shown` text where there is one. */
export function filterProps(
  props: Record<string, Record<string, string>>,
  query: string,
  locale?: string,
  shown?: Record<string, Record<string, string>>,
): Record<string, Record<string, string>> {
  if (query === '') return props;
  const out: Record<string, Record<string, string>> = {};
  for (const [set, values] of Object.entries(props)) {
    const setHit = has(set, query, locale);
    for (const [name, value] of Object.entries(values))
      if (setHit || has(name, query, locale) || has(shown?.[set]?.[name] ?? value, query, locale))
        (out[set] ??= {})[name] = value;
  }
  return out;
}

export function filterQuantities(
  groups: readonly QuantityGroup[],
  query: string,
  format: (value: number | null, type: number) => string,
  locale?: string,
): QuantityGroup[] {
  if (query === '') return [...groups];
  return groups
    .map((g) => {
      const setHit = has(g.name, query, locale);
      return {
        name: g.name,
        quantities: g.quantities.filter(
          (q) =>
            setHit || has(q.name, query, locale) || has(format(q.value, q.type), query, locale),
        ),
      };
    })
    .filter((g) => g.quantities.length > 0);
}
