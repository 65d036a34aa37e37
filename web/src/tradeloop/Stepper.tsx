import { stepDown, typedQuantity } from "./rules";

/** A number of subs, at least 1 and without an upper limit. */
export function Stepper({ value, onChange, label }: { value: number; onChange: (v: number) => void; label: string }) {
  return (
    <div className="stepper">
      <button type="button" aria-label="-" onClick={() => onChange(stepDown(value))}>
        −
      </button>
      <input type="number" min={1} aria-label={label} value={value} onChange={(e) => onChange(typedQuantity(e.target.value))} />
      <button type="button" aria-label="+" onClick={() => onChange(value + 1)}>
        +
      </button>
    </div>
  );
}
