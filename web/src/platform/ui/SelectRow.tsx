// A labelled drop-down row. The settings panel and the tool windows both use it, each with the
// row and label classes of its own form.

export interface SelectOption {
  id: string;
  label: string;
}

export function SelectRow(props: {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (v: string) => void;
  rowClass: string;
  labelClass?: string;
  name?: string;
  disabled?: boolean;
}) {
  return (
    <label class={props.rowClass}>
      <span class={props.labelClass}>{props.label}</span>
      <select
        name={props.name}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}
      >
        {props.options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}
