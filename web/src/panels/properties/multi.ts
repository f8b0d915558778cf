// The summary of a multi-selection: how many, of which classes, and what every selected element
// has in common.

import type { SelectedElement } from './element';

export interface MultiSummary {
  count: number;
  ids: number[];
  /** The shared class, else the number of classes and the word for types. */
  classLabel: string;
  sameClass: boolean;
  sharedClass: string | null;
  attrs: {
    name: string | null;
    description: string | null;
    tag: string | null;
    predefined: string | null;
  };
  /** Values equal in every element: set → name → value. */
  props: Record<string, Record<string, string>>;
  /** The same values as the panel shows them (with their units). */
  propsShown: Record<string, Record<string, string>>;
}

function common<T>(values: readonly T[]): T | null {
  if (values.length === 0) return null;
  const first = values[0]!;
  return values.every((v) => v === first) ? first : null;
}

/** The summary of `elements`; `typesWord` is the translated word for types. */
export function summarise(elements: readonly SelectedElement[], typesWord: string): MultiSummary {
  const classes = new Set(elements.map((e) => e.class));
  const sharedClass = classes.size === 1 ? [...classes][0]! : null;
  const props: Record<string, Record<string, string>> = {};
  const propsShown: Record<string, Record<string, string>> = {};
  const [first, ...rest] = elements;
  if (first)
    for (const [set, values] of Object.entries(first.props))
      for (const [name, value] of Object.entries(values))
        if (rest.every((e) => e.props[set]?.[name] === value)) {
          (props[set] ??= {})[name] = value;
          (propsShown[set] ??= {})[name] = first.propsShown?.[set]?.[name] ?? value;
        }
  return {
    count: elements.length,
    ids: elements.map((e) => e.id),
    classLabel: sharedClass ?? `${classes.size} ${typesWord}`,
    sameClass: sharedClass !== null,
    sharedClass,
    attrs: {
      name: common(elements.map((e) => e.name)),
      description: common(elements.map((e) => e.description)),
      tag: common(elements.map((e) => e.tag)),
      predefined: common(elements.map((e) => e.predefined)),
    },
    props,
    propsShown,
  };
}
