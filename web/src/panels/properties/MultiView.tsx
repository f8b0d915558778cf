// A multi-selection: its count and classes, the attributes and property values every selected
// element shares, and (in edit mode) fields that set a shared value on all of them.

import type { EditStore } from '../../data/edit_store';
import { t, tf } from '../../translations';
import { CopyButton } from './CopyButton';
import { TextField, ValueField, type InvalidFields } from './edit_fields';
import {
  convertFor,
  enumValue,
  fieldKey,
  inferEditType,
  isIfcClassName,
  valueTypeOf,
} from './edit_values';
import type { MultiSummary } from './multi';

function Row(props: { label: string; value: string | null; children?: preact.ComponentChildren }) {
  return (
    <div class="prop-row">
      <span class="prop-key">{props.label}</span>
      <span class={props.value === null ? 'prop-value prop-mixed' : 'prop-value'}>
        {props.children ?? (props.value === null ? t('properties.mixed') : props.value)}
      </span>
      {props.value ? <CopyButton text={props.value} /> : null}
    </div>
  );
}

const ATTRS = [
  ['name', 'Name', 'properties.name'],
  ['description', 'Description', 'properties.description'],
  ['tag', 'Tag', 'properties.tag'],
  ['predefined', 'PredefinedType', 'properties.predefined'],
] as const;

export function MultiView(props: {
  multi: MultiSummary;
  edits: EditStore;
  editMode: boolean;
  invalid: InvalidFields;
  setInvalid: (next: InvalidFields) => void;
}) {
  const { multi, edits, editMode } = props;
  const sets = Object.entries(multi.props);
  const every = (f: (id: number) => void) => multi.ids.forEach(f);
  const key = multi.ids.join(',');
  return (
    <div class="prop-multi" data-count={multi.count}>
      <header class="prop-head">
        <div class="prop-title">{tf('properties.selectedCount', { count: multi.count })}</div>
        <div class="prop-subtitle">{multi.classLabel}</div>
      </header>
      <section class="prop-section">
        {editMode ? (
          <Row label={t('properties.class')} value={multi.sharedClass}>
            <input
              key={`${key}:class`}
              class="prop-input"
              title={t('properties.reassignClass')}
              defaultValue={multi.sharedClass ?? ''}
              onChange={(e) => {
                const text = (e.currentTarget as HTMLInputElement).value.trim();
                if (isIfcClassName(text)) every((id) => edits.setEntityType(id, text));
              }}
            />
          </Row>
        ) : (
          <Row label={t('properties.class')} value={multi.sharedClass ?? multi.classLabel} />
        )}
        {ATTRS.map(([field, attr, label]) => {
          const value = multi.attrs[field];
          return editMode ? (
            <Row key={field} label={t(label)} value={value}>
              <TextField
                key={`${key}:${attr}`}
                name={attr}
                value={value ?? ''}
                onCommit={(text) =>
                  every((id) =>
                    edits.setAttribute(id, attr, field === 'predefined' ? enumValue(text) : text),
                  )
                }
              />
            </Row>
          ) : (
            <Row key={field} label={t(label)} value={value} />
          );
        })}
      </section>
      {sets.length === 0 ? <p class="prop-note">{t('properties.noCommon')}</p> : null}
      {sets.map(([set, values]) => (
        <section class="prop-section" key={set} data-section={`pset:${set}`}>
          <div class="prop-section-head">{set}</div>
          {Object.entries(values).map(([name, value]) => {
            const type = inferEditType(value);
            return editMode ? (
              <Row key={name} label={name} value={value}>
                <ValueField
                  key={`${key}:${set}:${name}`}
                  fieldKey={fieldKey(set, name)}
                  value={value}
                  type={type}
                  invalid={props.invalid}
                  setInvalid={props.setInvalid}
                  onCommit={(text) =>
                    every((id) =>
                      edits.setProperty(id, set, name, convertFor(type, text), valueTypeOf(type)),
                    )
                  }
                />
              </Row>
            ) : (
              <Row key={name} label={name} value={value} />
            );
          })}
        </section>
      ))}
    </div>
  );
}
