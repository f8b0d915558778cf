// The in-place edit fields of edit mode: a property value checked against its type as it is
// typed, and plain attribute and quantity fields that store on change.

import { t } from '../../translations';
import { isValidFor, TYPE_NAME_KEY, type EditType } from './edit_values';

/** The invalid fields of the panel: field key → the type the text failed. */
export type InvalidFields = Record<string, EditType>;

export function invalidTitle(type: EditType): string {
  return `${t('properties.invalidType')} ${t(TYPE_NAME_KEY[type])}`;
}

export function ValueField(props: {
  fieldKey: string;
  value: string;
  type: EditType;
  invalid: InvalidFields;
  setInvalid: (next: InvalidFields) => void;
  /** Called with a text valid for the type, on change. */
  onCommit: (text: string) => void;
}) {
  const bad = props.invalid[props.fieldKey];
  const mark = (text: string): boolean => {
    const ok = isValidFor(props.type, text);
    const next = { ...props.invalid };
    if (ok) delete next[props.fieldKey];
    else next[props.fieldKey] = props.type;
    if ((bad !== undefined) !== !ok) props.setInvalid(next);
    return ok;
  };
  return (
    <input
      class={bad ? 'prop-input invalid' : 'prop-input'}
      data-field={props.fieldKey}
      defaultValue={props.value}
      title={bad ? invalidTitle(bad) : undefined}
      aria-invalid={bad ? 'true' : 'false'}
      onInput={(e) => mark((e.currentTarget as HTMLInputElement).value)}
      onChange={(e) => {
        const text = (e.currentTarget as HTMLInputElement).value;
        if (mark(text)) props.onCommit(text);
      }}
    />
  );
}

export function TextField(props: {
  value: string;
  name: string;
  onCommit: (text: string) => void;
}) {
  return (
    <input
      class="prop-input"
      data-attribute={props.name}
      data-property-attribute={props.name}
      defaultValue={props.value}
      onChange={(e) => props.onCommit((e.currentTarget as HTMLInputElement).value)}
    />
  );
}
