// The rules of edit mode as plain functions: which type a typed value has, whether it fits the
// type, what is stored for it, and the checks of a new class or a new property.

import { PropertyValueType } from '../../data/model_store';

/** The types a user edits a property value as. */
export type EditType = 'String' | 'Real' | 'Integer' | 'Boolean';

export const EDIT_TYPES: readonly EditType[] = ['String', 'Real', 'Integer', 'Boolean'];

const VALUE_TYPE: Record<EditType, number> = {
  String: PropertyValueType.String,
  Real: PropertyValueType.Real,
  Integer: PropertyValueType.Integer,
  Boolean: PropertyValueType.Boolean,
};

/** The property value type code stored for an edit type. */
export function valueTypeOf(type: EditType): number {
  return VALUE_TYPE[type];
}

/** The edit type of a recorded property value type; texts of every kind edit as String. */
export function editTypeOfValueType(code: number): EditType {
  if (code === PropertyValueType.Real) return 'Real';
  if (code === PropertyValueType.Integer) return 'Integer';
  if (code === PropertyValueType.Boolean || code === PropertyValueType.Logical) return 'Boolean';
  return 'String';
}

function asNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

/** The type of a value the store has no type for, from its current text. */
export function inferEditType(text: string): EditType {
  if (text === 'true' || text === 'false') return 'Boolean';
  const n = asNumber(text);
  if (n !== null) return Number.isInteger(n) ? 'Integer' : 'Real';
  return 'String';
}

/** The property's type: the edit store's recorded one, else inferred from its text. */
export function propertyEditType(recorded: number | null, text: string): EditType {
  return recorded === null ? inferEditType(text) : editTypeOfValueType(recorded);
}

const BOOLEAN_TEXTS = new Set(['true', 'false', 't', 'f', '.t.', '.f.']);

/** Whether `text` may be stored as `type`. */
export function isValidFor(type: EditType, text: string): boolean {
  switch (type) {
    case 'Real':
      return asNumber(text) !== null;
    case 'Integer': {
      const n = asNumber(text);
      return n !== null && Number.isInteger(n);
    }
    case 'Boolean':
      return BOOLEAN_TEXTS.has(text.trim().toLowerCase());
    default:
      return true;
  }
}

/** What is stored for a valid text: a number, a boolean, or the text. */
export function convertFor(type: EditType, text: string): unknown {
  switch (type) {
    case 'Real':
    case 'Integer': {
      const n = asNumber(text);
      return n === null ? text : n;
    }
    case 'Boolean': {
      const s = text.trim();
      return s === 'true' || s === '.T.' || s === 'TRUE';
    }
    default:
      return text;
  }
}

/** The translation key of a type's name in the invalid-field title. */
export const TYPE_NAME_KEY: Record<EditType, string> = {
  Real: 'properties.typeNumber',
  Integer: 'properties.typeInteger',
  Boolean: 'properties.typeBoolean',
  String: 'properties.typeText',
};

/** The key an invalid field is known by: the set name, a blank and the property name. */
export function fieldKey(set: string, name: string): string {
  return `${set} ${name}`;
}

/** An enumeration value as stored: dots the user typed at the ends removed, one put at each. */
export function enumValue(text: string): string {
  const bare = text.trim().replace(/^\.+/, '').replace(/\.+$/, '');
  return bare === '' ? '' : `.${bare}.`;
}

/** An enumeration value as shown: without the enclosing dots. */
export function enumText(value: string): string {
  return value.replace(/^\.(.*)\.$/, '$1');
}

/** Whether a typed class name is acceptable: "Ifc" (any case) and a letter or digit. */
export function isIfcClassName(text: string): boolean {
  return /^ifc[a-z0-9]/i.test(text.trim());
}

/** The state of the add-property form, and what it allows. */
export interface AddPropertyForm {
  set: string;
  name: string;
  value: string;
  type: EditType;
}

export const EMPTY_ADD_FORM: AddPropertyForm = { set: '', name: '', value: '', type: 'String' };

export interface AddPropertyCheck {
  enabled: boolean;
  /** A property of that name exists in the set: adding overwrites it. */
  overwrites: boolean;
}

/** Whether the form may add, and whether it would overwrite, given the element's sets. */
export function checkAddProperty(
  form: AddPropertyForm,
  existing: Record<string, Record<string, string>>,
): AddPropertyCheck {
  const set = form.set.trim();
  const name = form.name.trim();
  const enabled = set !== '' && name !== '' && isValidFor(form.type, form.value);
  const overwrites = set !== '' && name !== '' && existing[set]?.[name] !== undefined;
  return { enabled, overwrites };
}
