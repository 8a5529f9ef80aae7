/**
 * The connection string as separate fields. Every edit rebuilds the whole
 * string; the string stays the one record of the settings.
 */
import { useState } from "react";

import { IconButton } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { EyeIcon, EyeOffIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { buildConnectionUri, getUriParam, parseConnectionUri, type ParsedUri, setUriParam } from "./connectionUri";
import { connectMessages } from "./messages";

const AUTH_MECHANISMS = ["SCRAM-SHA-256", "SCRAM-SHA-1", "MONGODB-X509", "MONGODB-AWS", "PLAIN", "GSSAPI"];
const READ_PREFERENCES = ["primaryPreferred", "secondary", "secondaryPreferred", "nearest"];

export interface FieldsModeProps {
  uri: string;
  onChange: (uri: string) => void;
}

export function FieldsMode({ uri, onChange }: FieldsModeProps) {
  const t = useTranslator(connectMessages);
  const [showPassword, setShowPassword] = useState(false);
  const parsed = parseConnectionUri(uri);
  if (parsed === null) return <ErrorBox text={t("connect.invalidUri")} />;

  const update = (next: ParsedUri) => onChange(buildConnectionUri(next));
  const param = (key: string) => getUriParam(parsed, key);
  const setParam = (key: string, value: string) => update(setUriParam(parsed, key, value));
  const flag = (key: string, label: string) => (
    <Checkbox checked={param(key) === "true"} onChange={(on) => setParam(key, on ? "true" : "")} label={label} />
  );

  return (
    <div className="fields-mode">
      <LabelledField label={t("connect.scheme")} group>
        <SegmentedChoice
          value={parsed.srv ? "srv" : "std"}
          options={[
            { value: "std", label: "mongodb://" },
            { value: "srv", label: "mongodb+srv://" },
          ]}
          onChange={(value) => update({ ...parsed, srv: value === "srv" })}
        />
      </LabelledField>
      <LabelledField label={t("connect.hosts")} hint={t("connect.hostsHint")}>
        <input
          className="field-mono"
          spellCheck={false}
          value={parsed.hosts}
          onChange={(e) => update({ ...parsed, hosts: e.target.value })}
        />
      </LabelledField>
      <div className="form-grid">
        <LabelledField label={t("connect.user")}>
          <input
            className="field"
            autoComplete="off"
            value={parsed.username}
            onChange={(e) => update({ ...parsed, username: e.target.value })}
          />
        </LabelledField>
        <LabelledField label={t("connect.password")}>
          <span className="password-field">
            <input
              className="field"
              type={showPassword ? "text" : "password"}
              autoComplete="off"
              value={parsed.password}
              onChange={(e) => update({ ...parsed, password: e.target.value })}
            />
            <IconButton title={t("connect.password")} onClick={() => setShowPassword((v) => !v)}>
              {showPassword ? <EyeOffIcon size={14} /> : <EyeIcon size={14} />}
            </IconButton>
          </span>
        </LabelledField>
        <LabelledField label={t("fields.authSource")}>
          <input
            className="field"
            placeholder="admin"
            value={param("authSource")}
            onChange={(e) => setParam("authSource", e.target.value)}
          />
        </LabelledField>
        <LabelledField label={t("connect.authMechanism")}>
          <select
            className="field"
            value={param("authMechanism")}
            onChange={(e) => setParam("authMechanism", e.target.value)}
          >
            <option value="">{t("nav.default")}</option>
            {AUTH_MECHANISMS.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </LabelledField>
        <LabelledField label={t("fields.replicaSet")}>
          <input
            className="field"
            value={param("replicaSet")}
            onChange={(e) => setParam("replicaSet", e.target.value)}
          />
        </LabelledField>
        <LabelledField label={t("fields.readPreference")}>
          <select
            className="field"
            value={param("readPreference")}
            onChange={(e) => setParam("readPreference", e.target.value)}
          >
            <option value="">{t("connect.defaultPrimary")}</option>
            {READ_PREFERENCES.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </LabelledField>
        <LabelledField label={t("connect.defaultDb")}>
          <input
            className="field"
            value={parsed.database}
            onChange={(e) => update({ ...parsed, database: e.target.value })}
          />
        </LabelledField>
      </div>
      <div className="fields-flags">
        {flag("tls", "TLS/SSL")}
        {flag("tlsAllowInvalidCertificates", t("connect.allowInvalidCerts"))}
        {flag("directConnection", t("connect.directConnection"))}
      </div>
    </div>
  );
}
