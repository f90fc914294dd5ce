#!/usr/bin/env bash
# Time to the first chunk of the streamed suggestion, measured by a real HTTP client against the
# local service: median and 90th percentile over 200 requests, each with a transcript of 40 lines.
# Run from the repository after a build: desktop/devservice/bench/turn_first_chunk.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../../.."
export QUORNVALE_BUILD_DIR=${1:-${QUORNVALE_BUILD_DIR:-build}}
source scripts/node-env.sh
export QUORNVALE_SERVICES_DIR=$(mktemp -d /tmp/quornvale-bench.XXXXXX)
trap 'scripts/local-services.sh stop; rm -rf "$QUORNVALE_SERVICES_DIR"' EXIT
services=$(scripts/local-services.sh start --stt-engine script --script desktop/devservice/demo-call.txt \
  --port 0 --stt-port 0 --data-dir "$QUORNVALE_SERVICES_DIR/data" 2>/dev/null)
url=$(sed -n 's/^export QUORNVALE_SERVICE_URL=//p' <<<"$services")

node --input-type=module - "$url" <<'JS'
const base = process.argv[2];
const post = (path, body, token) =>
  fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
const page = await fetch(`${base}/quornvale/desktop`, {
  method: "POST",
  headers: { "Content-Type": "application/x-www-form-urlencoded" },
  body: "email=bench%40example.com",
});
const code = /id="code" class="code">([A-Z0-9-]+)</.exec(await page.text())[1];
const { token } = await (await post("/api/quorn/desktop/exchange", { code })).json();
const { deal } = await (await post("/api/quorn/deals", { name: "Bench" }, token)).json();
const { call_id } = await (await post("/api/quorn/calls", { deal_id: deal.id }, token)).json();

const transcript = Array.from({ length: 40 }, (_, i) => ({
  id: `u${i}`,
  t: i * 3000,
  speaker: i % 2 ? "them" : "me",
  text: i % 2 ? "We keep losing leads because nobody follows up fast enough." : "How many leads a month slip through?",
}));
const times = [];
for (let i = 0; i < 200; i += 1) {
  const body = { transcript, state: { stage: "discovery" }, suggestions: [], save_me: false, t_request: Date.now(), tone: { level: 0.2 } };
  const start = performance.now();
  const reply = await post(`/api/quorn/calls/${call_id}/turn`, body, token);
  const reader = reply.body.getReader();
  await reader.read();
  times.push(performance.now() - start);
  while (!(await reader.read()).done);
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.floor(q * (times.length - 1))].toFixed(2);
console.log(`turn endpoint, time to first chunk over ${times.length} requests: median ${at(0.5)} ms, p90 ${at(0.9)} ms`);
JS
