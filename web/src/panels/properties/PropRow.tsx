// The rows the element view, the multi-selection view and the file card share: a labelled value
// with its copy button, and a property value that turns into a typed field in edit mode.

import type { ComponentChildren } from 'preact';
import { capText } from '../../platform/text_cap';
import { t } from '../../translations';
import { CopyButton } from './CopyButton';
import { ValueField, type InvalidFields } from './edit_fields';
import { convertFor, fieldKey, valueTypeOf, type EditType } from './edit_values';

/** A labelled value; null stands for values that differ across a selection. */
export function PropRow(props: {
  label: string;
  value: string | null;
  children?: ComponentChildren;
  tip?: string;
}) {
  const mixed = props.value === null;
  // Shown cut to a few KiB; the copy button still copies the whole value the page holds.
  const label = capText(props.label);
  return (
    <div class="prop-row" title={props.tip === undefined ? undefined : capText(props.tip)}>
      <span class="prop-key" title={label}>
        {label}
      </span>
      <span class={mixed ? 'prop-value prop-mixed' : 'prop-value'}>
        {props.children ?? (mixed ? t('properties.mixed') : capText(props.value!))}
      </span>
      {props.value ? <CopyButton text={props.value} /> : null}
    </div>
  );
}

/**
 * A property set's value, shown with its unit; in edit mode a field that holds the file's own
 * value and commits it converted to its type.
 */
export function PropertyValueRow(props: {
  /** Remounts the field when what it edits changes (the element, the selection). */
  owner: string | number;
  set: string;
  name: string;
  value: string;
  /** The value as the panel shows it, when that differs from the file's text. */
  shown?: string | undefined;
  type: EditType;
  editMode: boolean;
  invalid: InvalidFields;
  setInvalid: (next: InvalidFields) => void;
  onCommit: (value: unknown, valueType: number) => void;
}) {
  const { set, name, value, type } = props;
  if (!props.editMode) return <PropRow label={name} value={props.shown ?? value} />;
  return (
    <PropRow label={name} value={value}>
      <ValueField
        key={`${props.owner}:${set}:${name}`}
        fieldKey={fieldKey(set, name)}
        value={value}
        type={type}
        invalid={props.invalid}
        setInvalid={props.setInvalid}
        onCommit={(text) => props.onCommit(convertFor(type, text), valueTypeOf(type))}
      />
    </PropRow>
  );
}
