// Texts of the slow-operation analysis and the performance sub-tabs, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../../i18n/translator";

const en = {
  "tabs.metrics": "Metrics",
  "tabs.ops": "Operations",
  "tabs.slow": "Slow queries",
  "slow.analyze": "Analyze",
  "slow.analyzeTip": "Analyze the plan and indexes of this operation",
  "title": "Slow operation analysis",
  "analyzing": "Analyzing the plan and indexes…",
  "noRerun":
    "The query is not run again: the plan comes from explain (queryPlanner) and the numbers are the ones the server logged.",
  "noIndex": "None — full collection scan (COLLSCAN)",
  "createIndex": "Create index",
  "copyCommand": "Copy command",
  "showExplain": "Show explain",
  "hideExplain": "Hide explain",
  "askCopilot": "Ask the copilot",
  "created": "Index {name} created. New queries with this shape can use it now.",
  "copied": "Command copied",
  "explainError": "Could not get the plan; the analysis used only the logged numbers",
  "copilotPrompt":
    "Analyze this slow MongoDB operation and tell me how to improve the query and/or the indexes. Explain your reasoning.\n\nNamespace: {ns}\nOperation: {op}\nDuration: {ms} ms\nPlan: {plan}\nDocs examined: {docs} · keys examined: {keys} · returned: {returned}\nCommand:\n```js\n{command}\n```\nAutomatic diagnosis: {findings}",
  "verdict.good": "Efficient",
  "verdict.warn": "Can improve",
  "verdict.bad": "Inefficient",
  "verdict.na": "No index analysis",
  "verdict.unknown": "Unknown",
  "section.index": "Index used",
  "section.plan": "Plan stages",
  "section.findings": "Diagnosis",
  "section.suggestion": "Recommended index (ESR rule: equality → sort → range)",
  "section.query": "Analyzed query",
  "metric.docs": "Docs examined",
  "metric.keys": "Keys examined",
  "metric.returned": "Returned",
  "metric.ratio": "Examined per returned",
  "suggestion.exists": "An index that fits already exists: {name}",
  "suggestion.extends": "Replaces/extends the index {name}",
  "confirm.title": "Create index",
  "confirm.message":
    "Create the index {keys} on {ns}?\n\nOn large collections the build uses CPU and disk while it runs. In production, prefer a low-traffic time.",
  "confirm.action": "Create index",
  "an.idLookup": "Lookup by _id: the most direct access there is.",
  "an.collscan": "No index was used: it read the whole collection ({docs} documents) to answer.",
  "an.usesIndex": "Used the index {name}.",
  "an.lowSelectivity":
    "The index used is not selective: it examined {docs} documents to return {returned} ({ratio}× more). A compound index with the equality fields first reduces this.",
  "an.keysRatio":
    "It walked {keys} index keys to return {returned}: the index key order does not match the filter (put equality fields before range fields).",
  "an.inMemorySort":
    "The result is sorted in memory (SORT): an index with the sort fields after the equality fields avoids this cost and the memory limit.",
  "an.covered": "Covered query: answered from the index alone, without reading documents.",
  "an.noFilter": "No filter and no sort: the operation reads the whole collection.",
  "an.regexCaseInsensitive":
    "The field {field} uses a /i (case-insensitive) regex: it cannot use the index efficiently. Use an index with a collation (strength 2) and query with the same collation, or store a lowercase copy of the field.",
  "an.regexUnanchored":
    "The field {field} uses a regex without a leading ^: the whole index has to be scanned. Anchor the pattern (^text) or use text search.",
  "an.negation":
    "The field {field} uses negation ($ne/$nin/$not): it is not selective and usually reads many keys. Prefer filtering by the wanted values ($in) when possible.",
  "an.geo": "The field {field} uses a geospatial operator: it needs a 2dsphere index.",
  "an.expr": "The filter uses $expr: most expressions cannot use an index and are evaluated document by document.",
  "an.or": "The filter uses $or: each branch is planned on its own and needs an index of its own.",
  "an.text": "The filter uses text search ($text): it is answered by the collection's text index.",
  "an.largeSkip":
    "skip of {skip}: the server still walks every skipped document. Paginate by range (e.g. _id > last seen) instead of skip.",
  "an.largeResult":
    "Returned {returned} documents without a limit: add a limit and/or a projection with only the needed fields.",
  "an.multiplePlans": "The planner compared {n} alternative plan(s): there may be redundant or competing indexes.",
  "an.bestIndexUsed":
    "The ideal index ({name}) was already used: the slowness comes from the amount of data returned/examined. Reduce the result (limit, projection) or the filter range.",
  "an.indexExistsNotUsed":
    "A suitable index already exists ({name}), but the planner did not use it in this run. Check statistics, the query collation, or force it with hint.",
  "an.indexNewerThanRun": "The index {name} was created after this run; new runs can use it.",
  "an.indexListPartial":
    "The server refused part of the index listing: the advice rests on the indexes read, and the collection may have more.",
  "an.extendIndex":
    "The index {name} covers only part of the filter. Recommended: {keys} (it can replace the current one).",
  "an.suggestIndex": "Create the index {keys} for this query.",
  "an.orNeedsIndexes":
    "The $or ended in a collection scan: every branch of the $or needs an index for the planner to avoid it.",
  "an.coverable":
    "The suggested index can cover this query: the projection only asks for its fields, so no document would be read.",
  "an.coverableExcludeId": "The suggested index could cover this query if the projection also excluded _id (_id: 0).",
  "an.efficient": "The query uses its index efficiently; no problem found.",
  "an.notAnalyzable": "{op} operation: there is no filter to analyze index usage.",
  "an.manyIndexesWrite":
    "The collection has {n} indexes: every write updates all of them. Remove unused indexes (see the Indexes tab).",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "tabs.metrics": "Métricas",
  "tabs.ops": "Operações",
  "tabs.slow": "Consultas lentas",
  "slow.analyze": "Analisar",
  "slow.analyzeTip": "Analisar o plano e os índices desta operação",
  "title": "Análise de operação lenta",
  "analyzing": "Analisando o plano e os índices…",
  "noRerun":
    "A consulta não é executada de novo: o plano vem do explain (queryPlanner) e os números são os que o servidor registrou.",
  "noIndex": "Nenhum — varredura completa da coleção (COLLSCAN)",
  "createIndex": "Criar índice",
  "copyCommand": "Copiar comando",
  "showExplain": "Mostrar explain",
  "hideExplain": "Ocultar explain",
  "askCopilot": "Perguntar ao copiloto",
  "created": "Índice {name} criado. Novas consultas com este formato já podem usá-lo.",
  "copied": "Comando copiado",
  "explainError": "Não foi possível obter o plano; a análise usou apenas os números registrados",
  "copilotPrompt":
    "Analise esta operação lenta do MongoDB e diga como melhorar a consulta e/ou os índices. Explique seu raciocínio.\n\nNamespace: {ns}\nOperação: {op}\nDuração: {ms} ms\nPlano: {plan}\nDocs examinados: {docs} · chaves examinadas: {keys} · retornados: {returned}\nComando:\n```js\n{command}\n```\nDiagnóstico automático: {findings}",
  "verdict.good": "Eficiente",
  "verdict.warn": "Pode melhorar",
  "verdict.bad": "Ineficiente",
  "verdict.na": "Sem análise de índice",
  "verdict.unknown": "Desconhecido",
  "section.index": "Índice usado",
  "section.plan": "Estágios do plano",
  "section.findings": "Diagnóstico",
  "section.suggestion": "Índice recomendado (regra ESR: igualdade → ordenação → intervalo)",
  "section.query": "Consulta analisada",
  "metric.docs": "Docs examinados",
  "metric.keys": "Chaves examinadas",
  "metric.returned": "Retornados",
  "metric.ratio": "Examinados por retornado",
  "suggestion.exists": "Já existe um índice adequado: {name}",
  "suggestion.extends": "Substitui/estende o índice {name}",
  "confirm.title": "Criar índice",
  "confirm.message":
    "Criar o índice {keys} em {ns}?\n\nEm coleções grandes, a criação usa CPU e disco enquanto roda. Em produção, prefira um horário de pouco tráfego.",
  "confirm.action": "Criar índice",
  "an.idLookup": "Busca por _id: o acesso mais direto que existe.",
  "an.collscan": "Nenhum índice foi usado: a coleção inteira ({docs} documentos) foi lida para responder.",
  "an.usesIndex": "Usou o índice {name}.",
  "an.lowSelectivity":
    "O índice usado não é seletivo: examinou {docs} documentos para retornar {returned} ({ratio}× mais). Um índice composto com os campos de igualdade primeiro reduz isso.",
  "an.keysRatio":
    "Percorreu {keys} chaves do índice para retornar {returned}: a ordem das chaves do índice não combina com o filtro (coloque os campos de igualdade antes dos de intervalo).",
  "an.inMemorySort":
    "O resultado é ordenado em memória (SORT): um índice com os campos da ordenação depois dos de igualdade evita esse custo e o limite de memória.",
  "an.covered": "Consulta coberta: respondida só pelo índice, sem ler documentos.",
  "an.noFilter": "Sem filtro e sem ordenação: a operação lê a coleção inteira.",
  "an.regexCaseInsensitive":
    "O campo {field} usa uma regex /i (sem diferenciar maiúsculas): ela não usa o índice de forma eficiente. Use um índice com collation (strength 2) e consulte com a mesma collation, ou guarde uma cópia do campo em minúsculas.",
  "an.regexUnanchored":
    "O campo {field} usa uma regex sem ^ no início: o índice inteiro precisa ser percorrido. Ancore o padrão (^texto) ou use busca textual.",
  "an.negation":
    "O campo {field} usa negação ($ne/$nin/$not): não é seletiva e costuma ler muitas chaves. Prefira filtrar pelos valores desejados ($in) quando possível.",
  "an.geo": "O campo {field} usa um operador geoespacial: ele precisa de um índice 2dsphere.",
  "an.expr": "O filtro usa $expr: a maioria das expressões não usa índice e é avaliada documento a documento.",
  "an.or": "O filtro usa $or: cada ramo é planejado separadamente e precisa do seu próprio índice.",
  "an.text": "O filtro usa busca textual ($text): ela é respondida pelo índice de texto da coleção.",
  "an.largeSkip":
    "skip de {skip}: o servidor ainda percorre cada documento pulado. Pagine por intervalo (ex.: _id > último visto) em vez de skip.",
  "an.largeResult":
    "Retornou {returned} documentos sem limit: adicione um limit e/ou uma projeção só com os campos necessários.",
  "an.multiplePlans":
    "O planejador comparou {n} plano(s) alternativo(s): pode haver índices redundantes ou concorrentes.",
  "an.bestIndexUsed":
    "O índice ideal ({name}) já foi usado: a lentidão vem da quantidade de dados retornados/examinados. Reduza o resultado (limit, projeção) ou o intervalo do filtro.",
  "an.indexExistsNotUsed":
    "Já existe um índice adequado ({name}), mas o planejador não o usou nesta execução. Verifique as estatísticas, a collation da consulta, ou force-o com hint.",
  "an.indexNewerThanRun": "O índice {name} foi criado depois desta execução; as novas execuções podem usá-lo.",
  "an.indexListPartial":
    "O servidor recusou parte da listagem de índices: o conselho se baseia nos índices lidos, e a coleção pode ter mais.",
  "an.extendIndex": "O índice {name} cobre só parte do filtro. Recomendado: {keys} (pode substituir o atual).",
  "an.suggestIndex": "Crie o índice {keys} para esta consulta.",
  "an.orNeedsIndexes":
    "O $or terminou em varredura da coleção: cada ramo do $or precisa de um índice para o planejador evitá-la.",
  "an.coverable":
    "O índice sugerido pode cobrir esta consulta: a projeção só pede os campos dele, então nenhum documento seria lido.",
  "an.coverableExcludeId":
    "O índice sugerido poderia cobrir esta consulta se a projeção também excluísse o _id (_id: 0).",
  "an.efficient": "A consulta usa seu índice de forma eficiente; nenhum problema encontrado.",
  "an.notAnalyzable": "Operação {op}: não há filtro para analisar o uso de índices.",
  "an.manyIndexesWrite":
    "A coleção tem {n} índices: cada escrita atualiza todos eles. Remova os índices não usados (veja a aba Índices).",
});

const es = (): Messages<Key> => ({
  "tabs.metrics": "Métricas",
  "tabs.ops": "Operaciones",
  "tabs.slow": "Consultas lentas",
  "slow.analyze": "Analizar",
  "slow.analyzeTip": "Analizar el plan y los índices de esta operación",
  "title": "Análisis de operación lenta",
  "analyzing": "Analizando el plan y los índices…",
  "noRerun":
    "La consulta no se vuelve a ejecutar: el plan sale de explain (queryPlanner) y las cifras son las que registró el servidor.",
  "noIndex": "Ninguno: recorrido completo de la colección (COLLSCAN)",
  "createIndex": "Crear índice",
  "copyCommand": "Copiar comando",
  "showExplain": "Mostrar explain",
  "hideExplain": "Ocultar explain",
  "askCopilot": "Preguntar al copiloto",
  "created": "Índice {name} creado. Las nuevas consultas con esta forma ya pueden usarlo.",
  "copied": "Comando copiado",
  "explainError": "No se pudo obtener el plan; el análisis usó solo las cifras registradas",
  "copilotPrompt":
    "Analiza esta operación lenta de MongoDB y dime cómo mejorar la consulta y/o los índices. Explica tu razonamiento.\n\nNamespace: {ns}\nOperación: {op}\nDuración: {ms} ms\nPlan: {plan}\nDocs examinados: {docs} · claves examinadas: {keys} · devueltos: {returned}\nComando:\n```js\n{command}\n```\nDiagnóstico automático: {findings}",
  "verdict.good": "Eficiente",
  "verdict.warn": "Puede mejorar",
  "verdict.bad": "Ineficiente",
  "verdict.na": "Sin análisis de índices",
  "verdict.unknown": "Desconocido",
  "section.index": "Índice usado",
  "section.plan": "Etapas del plan",
  "section.findings": "Diagnóstico",
  "section.suggestion": "Índice recomendado (regla ESR: igualdad → orden → rango)",
  "section.query": "Consulta analizada",
  "metric.docs": "Docs examinados",
  "metric.keys": "Claves examinadas",
  "metric.returned": "Devueltos",
  "metric.ratio": "Examinados por devuelto",
  "suggestion.exists": "Ya existe un índice adecuado: {name}",
  "suggestion.extends": "Reemplaza/amplía el índice {name}",
  "confirm.title": "Crear índice",
  "confirm.message":
    "¿Crear el índice {keys} en {ns}?\n\nEn colecciones grandes, la creación consume CPU y disco mientras dura. En producción, mejor en un momento de poco tráfico.",
  "confirm.action": "Crear índice",
  "an.idLookup": "Búsqueda por _id: el acceso más directo posible.",
  "an.collscan": "No se usó ningún índice: se leyó la colección completa ({docs} documentos) para responder.",
  "an.usesIndex": "Usó el índice {name}.",
  "an.lowSelectivity":
    "El índice usado no es selectivo: examinó {docs} documentos para devolver {returned} ({ratio}× más). Un índice compuesto con los campos de igualdad primero lo reduce.",
  "an.keysRatio":
    "Recorrió {keys} claves del índice para devolver {returned}: el orden de las claves del índice no encaja con el filtro (pon los campos de igualdad antes que los de rango).",
  "an.inMemorySort":
    "El resultado se ordena en memoria (SORT): un índice con los campos de orden después de los de igualdad evita ese coste y el límite de memoria.",
  "an.covered": "Consulta cubierta: respondida solo con el índice, sin leer documentos.",
  "an.noFilter": "Sin filtro ni orden: la operación lee la colección completa.",
  "an.regexCaseInsensitive":
    "El campo {field} usa una regex /i (sin distinguir mayúsculas): no puede usar el índice de forma eficiente. Usa un índice con collation (strength 2) y consulta con la misma collation, o guarda una copia del campo en minúsculas.",
  "an.regexUnanchored":
    "El campo {field} usa una regex sin ^ al principio: hay que recorrer todo el índice. Ancla el patrón (^texto) o usa búsqueda de texto.",
  "an.negation":
    "El campo {field} usa negación ($ne/$nin/$not): no es selectiva y suele leer muchas claves. Siempre que puedas, filtra por los valores deseados ($in).",
  "an.geo": "El campo {field} usa un operador geoespacial: necesita un índice 2dsphere.",
  "an.expr":
    "El filtro usa $expr: la mayoría de las expresiones no pueden usar índices y se evalúan documento a documento.",
  "an.or": "El filtro usa $or: cada rama se planifica por separado y necesita su propio índice.",
  "an.text": "El filtro usa búsqueda de texto ($text): la resuelve el índice de texto de la colección.",
  "an.largeSkip":
    "skip de {skip}: el servidor igualmente recorre cada documento omitido. Pagina por rango (p. ej., _id > último visto) en lugar de usar skip.",
  "an.largeResult":
    "Devolvió {returned} documentos sin limit: añade un limit y/o una proyección solo con los campos necesarios.",
  "an.multiplePlans":
    "El planificador comparó {n} plan(es) alternativo(s): puede haber índices redundantes o que compiten entre sí.",
  "an.bestIndexUsed":
    "Ya se usó el índice ideal ({name}): la lentitud viene de la cantidad de datos devueltos/examinados. Reduce el resultado (limit, proyección) o el rango del filtro.",
  "an.indexExistsNotUsed":
    "Ya existe un índice adecuado ({name}), pero el planificador no lo usó en esta ejecución. Revisa las estadísticas, la collation de la consulta, o fuérzalo con hint.",
  "an.indexNewerThanRun": "El índice {name} se creó después de esta ejecución; las nuevas ejecuciones pueden usarlo.",
  "an.indexListPartial":
    "El servidor rechazó parte del listado de índices: el consejo se basa en los índices leídos, y la colección puede tener más.",
  "an.extendIndex": "El índice {name} cubre solo parte del filtro. Recomendado: {keys} (puede reemplazar al actual).",
  "an.suggestIndex": "Crea el índice {keys} para esta consulta.",
  "an.orNeedsIndexes":
    "El $or terminó en un recorrido de la colección: cada rama del $or necesita un índice para que el planificador lo evite.",
  "an.coverable":
    "El índice sugerido puede cubrir esta consulta: la proyección solo pide sus campos, así que no se leería ningún documento.",
  "an.coverableExcludeId":
    "El índice sugerido podría cubrir esta consulta si la proyección también excluyera _id (_id: 0).",
  "an.efficient": "La consulta usa su índice de forma eficiente; no se encontró ningún problema.",
  "an.notAnalyzable": "Operación {op}: no hay filtro para analizar el uso de índices.",
  "an.manyIndexesWrite":
    "La colección tiene {n} índices: cada escritura los actualiza todos. Elimina los índices que no se usan (mira la pestaña Índices).",
});

const zh = (): Messages<Key> => ({
  "tabs.metrics": "指标",
  "tabs.ops": "操作",
  "tabs.slow": "慢查询",
  "slow.analyze": "分析",
  "slow.analyzeTip": "分析此操作的执行计划和索引",
  "title": "慢操作分析",
  "analyzing": "正在分析执行计划和索引…",
  "noRerun": "不会重新执行该查询：执行计划来自 explain（queryPlanner），数字为服务器记录的值。",
  "noIndex": "无 — 全集合扫描（COLLSCAN）",
  "createIndex": "创建索引",
  "copyCommand": "复制命令",
  "showExplain": "显示 explain",
  "hideExplain": "隐藏 explain",
  "askCopilot": "询问副驾驶",
  "created": "索引 {name} 已创建。具有此形状的新查询现在即可使用它。",
  "copied": "命令已复制",
  "explainError": "无法获取执行计划；分析仅使用了日志中记录的数字",
  "copilotPrompt":
    "请分析这个 MongoDB 慢操作，并告诉我如何改进查询和/或索引。请说明你的推理过程。\n\n命名空间：{ns}\n操作：{op}\n耗时：{ms} 毫秒\n执行计划：{plan}\n扫描文档数：{docs} · 扫描键数：{keys} · 返回数：{returned}\n命令：\n```js\n{command}\n```\n自动诊断：{findings}",
  "verdict.good": "高效",
  "verdict.warn": "可改进",
  "verdict.bad": "低效",
  "verdict.na": "无索引分析",
  "verdict.unknown": "未知",
  "section.index": "使用的索引",
  "section.plan": "计划阶段",
  "section.findings": "诊断",
  "section.suggestion": "推荐索引（ESR 规则：等值 → 排序 → 范围）",
  "section.query": "分析的查询",
  "metric.docs": "扫描文档数",
  "metric.keys": "扫描键数",
  "metric.returned": "返回数",
  "metric.ratio": "每返回一个的扫描数",
  "suggestion.exists": "已存在合适的索引：{name}",
  "suggestion.extends": "替换/扩展索引 {name}",
  "confirm.title": "创建索引",
  "confirm.message":
    "要在 {ns} 上创建索引 {keys} 吗？\n\n在大型集合上，创建过程中会占用 CPU 和磁盘。在生产环境中，建议在低流量时段进行。",
  "confirm.action": "创建索引",
  "an.idLookup": "按 _id 查找：最直接的访问方式。",
  "an.collscan": "未使用任何索引：为返回结果读取了整个集合（{docs} 个文档）。",
  "an.usesIndex": "使用了索引 {name}。",
  "an.lowSelectivity":
    "所用索引的选择性不高：为返回 {returned} 个文档扫描了 {docs} 个（多 {ratio} 倍）。将等值字段放在前面的复合索引可以减少扫描量。",
  "an.keysRatio":
    "为返回 {returned} 个文档遍历了 {keys} 个索引键：索引键的顺序与筛选条件不匹配（请将等值字段放在范围字段之前）。",
  "an.inMemorySort": "结果在内存中排序（SORT）：在等值字段之后包含排序字段的索引可以避免此开销和内存限制。",
  "an.covered": "覆盖查询：仅通过索引即可返回结果，无需读取文档。",
  "an.noFilter": "没有筛选条件也没有排序：该操作会读取整个集合。",
  "an.regexCaseInsensitive":
    "字段 {field} 使用了 /i（不区分大小写）正则表达式：无法高效使用索引。请使用带排序规则（strength 2）的索引并以相同排序规则查询，或存储该字段的小写副本。",
  "an.regexUnanchored":
    "字段 {field} 使用了不以 ^ 开头的正则表达式：必须扫描整个索引。请为模式加上锚点（^text）或使用全文搜索。",
  "an.negation":
    "字段 {field} 使用了否定条件（$ne/$nin/$not）：选择性差，通常会读取大量键。尽可能改为按所需的值筛选（$in）。",
  "an.geo": "字段 {field} 使用了地理空间操作符：需要 2dsphere 索引。",
  "an.expr": "筛选条件使用了 $expr：大多数表达式无法使用索引，需要逐个文档求值。",
  "an.or": "筛选条件使用了 $or：每个分支单独规划，各自需要索引。",
  "an.text": "筛选条件使用了全文搜索（$text）：由集合的文本索引处理。",
  "an.largeSkip":
    "skip 为 {skip}：服务器仍会遍历每个被跳过的文档。请按范围分页（例如 _id > 上次看到的值），不要使用 skip。",
  "an.largeResult": "在没有 limit 的情况下返回了 {returned} 个文档：请添加 limit 和/或只包含所需字段的投影。",
  "an.multiplePlans": "查询规划器比较了 {n} 个备选计划：可能存在冗余或相互竞争的索引。",
  "an.bestIndexUsed":
    "已经使用了理想的索引（{name}）：慢的原因在于返回/扫描的数据量。请缩小结果（limit、投影）或筛选范围。",
  "an.indexExistsNotUsed":
    "已存在合适的索引（{name}），但查询规划器在本次执行中没有使用它。请检查统计信息、查询的排序规则，或用 hint 强制使用。",
  "an.indexNewerThanRun": "索引 {name} 创建于本次执行之后；新的执行可以使用它。",
  "an.indexListPartial": "服务器拒绝了部分索引列表：建议基于已读取的索引，集合可能还有更多索引。",
  "an.extendIndex": "索引 {name} 只覆盖了部分筛选条件。推荐：{keys}（可替换当前索引）。",
  "an.suggestIndex": "为此查询创建索引 {keys}。",
  "an.orNeedsIndexes": "$or 导致了全集合扫描：$or 的每个分支都需要索引，规划器才能避免全集合扫描。",
  "an.coverable": "推荐的索引可以覆盖此查询：投影只请求其中的字段，因此不会读取任何文档。",
  "an.coverableExcludeId": "如果投影同时排除 _id（_id: 0），推荐的索引即可覆盖此查询。",
  "an.efficient": "查询高效地使用了索引；未发现问题。",
  "an.notAnalyzable": "{op} 操作：没有可用于分析索引使用情况的筛选条件。",
  "an.manyIndexesWrite": "该集合有 {n} 个索引：每次写入都会更新所有索引。请删除未使用的索引（见“索引”标签页）。",
});

export const analysisMessages = dictionary(pt, en, es, zh);
