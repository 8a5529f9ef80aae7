/** The words the query editor colours and completes. */

const QUERY =
  "$eq $ne $gt $gte $lt $lte $in $nin $and $or $nor $not $exists $type $regex $options $expr $elemMatch $size $all $text $search $mod $where $geoWithin $geoIntersects $near $nearSphere";
const UPDATE =
  "$set $unset $inc $mul $rename $min $max $currentDate $setOnInsert $push $pull $pullAll $addToSet $pop $each $slice $sort $position";
const STAGES =
  "$match $project $group $sort $limit $skip $unwind $lookup $addFields $set $unset $count $facet $bucket $bucketAuto $sortByCount $replaceRoot $replaceWith $sample $out $merge $unionWith $graphLookup $geoNear $setWindowFields $densify $fill $redact $documents $collStats $indexStats";
const EXPRESSIONS =
  "$sum $avg $min $max $first $last $push $addToSet $count $concat $substr $toUpper $toLower $cond $ifNull $switch $dateToString $year $month $dayOfMonth $hour $add $subtract $multiply $divide $round $arrayElemAt $filter $map $reduce $size $toString $toInt $toDouble $toDate $toObjectId $mergeObjects $objectToArray $arrayToObject $split $trim $dateFromString $dateDiff $dateAdd $literal $let $setUnion $in";

/** The four lists merged in order, repeats dropped. */
export const OPERATORS: readonly string[] = [
  ...new Set([QUERY, UPDATE, STAGES, EXPRESSIONS].flatMap((list) => list.split(" "))),
];

export const CONSTRUCTORS: readonly string[] = [
  "ObjectId",
  "ISODate",
  "Date",
  "NumberLong",
  "NumberInt",
  "NumberDecimal",
  "Decimal128",
  "UUID",
  "BinData",
  "Timestamp",
  "RegExp",
  "MinKey",
  "MaxKey",
];

export const KEYWORDS: readonly string[] = ["true", "false", "null", "undefined", "new", "Infinity", "NaN"];
