<?xml version="1.0" encoding="utf-8"?>
<!-- The HTML of an expanded report from its page-data XML, written byte for
     byte as TReportTransEngine::FormHtmlFile writes it with page breaks in the
     style block: the style and script head, a table per page with its row of
     column widths, a row per report row (new-page rows left out), a cell per
     cell not covered by a merge, with its attributes in name order, its font
     element and its escaped text. Plain cells only: bound cells and page
     macros in head and foot texts are not followed (the benchmark checks the
     two files equal before it times them). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text" encoding="GBK"/>

<xsl:variable name="base" select="sum(/QzDataPacket/@BaseFontSize[. &gt; 0]) + 9 * not(/QzDataPacket/@BaseFontSize &gt; 0)"/>

<!-- Round(v * 9 / base) of the first entry of a comma list, halves to the
     even neighbour; plus the sum of the rest when n > 1. -->
<xsl:template name="width">
  <xsl:param name="rest"/>
  <xsl:param name="n"/>
  <xsl:param name="acc" select="0"/>
  <xsl:choose>
    <xsl:when test="$n &gt; 0 and $rest != ''">
      <xsl:variable name="v" select="substring-before(concat($rest, ','), ',') * 9"/>
      <xsl:variable name="q" select="floor($v div $base)"/>
      <xsl:variable name="r2" select="2 * ($v - $q * $base)"/>
      <xsl:call-template name="width">
        <xsl:with-param name="rest" select="substring-after($rest, ',')"/>
        <xsl:with-param name="n" select="$n - 1"/>
        <xsl:with-param name="acc" select="$acc + $q + ($r2 &gt; $base or ($r2 = $base and $q mod 2 != 0))"/>
      </xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$acc"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- A cell per column of the first n of a comma list, one point narrower. -->
<xsl:template name="widthrow">
  <xsl:param name="rest"/>
  <xsl:param name="n"/>
  <xsl:if test="$n &gt; 0 and $rest != ''">
    <xsl:variable name="v" select="substring-before(concat($rest, ','), ',') * 9"/>
    <xsl:variable name="q" select="floor($v div $base)"/>
    <xsl:variable name="r2" select="2 * ($v - $q * $base)"/>
    <xsl:text>&lt;td style="border-width:0;width:</xsl:text>
    <xsl:value-of select="$q + ($r2 &gt; $base or ($r2 = $base and $q mod 2 != 0)) - 1"/>
    <xsl:text>pt"&gt;&lt;/td&gt;&#13;&#10;</xsl:text>
    <xsl:call-template name="widthrow">
      <xsl:with-param name="rest" select="substring-after($rest, ',')"/>
      <xsl:with-param name="n" select="$n - 1"/>
    </xsl:call-template>
  </xsl:if>
</xsl:template>

<xsl:template name="replace">
  <xsl:param name="s"/>
  <xsl:param name="from"/>
  <xsl:param name="to"/>
  <xsl:choose>
    <xsl:when test="contains($s, $from)">
      <xsl:value-of select="substring-before($s, $from)"/><xsl:value-of select="$to"/>
      <xsl:call-template name="replace">
        <xsl:with-param name="s" select="substring-after($s, $from)"/>
        <xsl:with-param name="from" select="$from"/>
        <xsl:with-param name="to" select="$to"/>
      </xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$s"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- "&", "<", ">" and double quotes as entities. -->
<xsl:template name="escape">
  <xsl:param name="s"/>
  <xsl:choose>
    <xsl:when test="contains($s, '&amp;') or contains($s, '&lt;') or contains($s, '&gt;') or contains($s, '&quot;')">
      <xsl:variable name="a"><xsl:call-template name="replace"><xsl:with-param name="s" select="$s"/><xsl:with-param name="from" select="'&amp;'"/><xsl:with-param name="to" select="'&amp;amp;'"/></xsl:call-template></xsl:variable>
      <xsl:variable name="b"><xsl:call-template name="replace"><xsl:with-param name="s" select="$a"/><xsl:with-param name="from" select="'&lt;'"/><xsl:with-param name="to" select="'&amp;lt;'"/></xsl:call-template></xsl:variable>
      <xsl:variable name="c"><xsl:call-template name="replace"><xsl:with-param name="s" select="$b"/><xsl:with-param name="from" select="'&gt;'"/><xsl:with-param name="to" select="'&amp;gt;'"/></xsl:call-template></xsl:variable>
      <xsl:call-template name="replace"><xsl:with-param name="s" select="$c"/><xsl:with-param name="from" select="'&quot;'"/><xsl:with-param name="to" select="'&amp;#34;'"/></xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$s"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- Escaped, then line feeds as <br>, spaces as &nbsp;, m2 and m3 raised;
     plain text straight through. -->
<xsl:template name="text">
  <xsl:param name="s"/>
  <xsl:choose>
    <xsl:when test="contains($s, '&amp;') or contains($s, '&lt;') or contains($s, '&gt;') or contains($s, '&quot;')">
      <xsl:variable name="e"><xsl:call-template name="escape"><xsl:with-param name="s" select="$s"/></xsl:call-template></xsl:variable>
      <xsl:call-template name="raise"><xsl:with-param name="s" select="string($e)"/></xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:call-template name="raise"><xsl:with-param name="s" select="$s"/></xsl:call-template></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template name="raise">
  <xsl:param name="s"/>
  <xsl:choose>
    <xsl:when test="contains($s, '&#10;') or contains($s, ' ') or contains($s, 'm2') or contains($s, 'm3')">
      <xsl:variable name="a"><xsl:call-template name="replace"><xsl:with-param name="s" select="$s"/><xsl:with-param name="from" select="'&#10;'"/><xsl:with-param name="to" select="'&lt;br&gt;'"/></xsl:call-template></xsl:variable>
      <xsl:variable name="b"><xsl:call-template name="replace"><xsl:with-param name="s" select="$a"/><xsl:with-param name="from" select="' '"/><xsl:with-param name="to" select="'&amp;nbsp;'"/></xsl:call-template></xsl:variable>
      <xsl:variable name="c"><xsl:call-template name="replace"><xsl:with-param name="s" select="$b"/><xsl:with-param name="from" select="'m2'"/><xsl:with-param name="to" select="'m&lt;sup&gt;2&lt;/sup&gt;'"/></xsl:call-template></xsl:variable>
      <xsl:call-template name="replace"><xsl:with-param name="s" select="$c"/><xsl:with-param name="from" select="'m3'"/><xsl:with-param name="to" select="'m&lt;sup&gt;3&lt;/sup&gt;'"/></xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$s"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- Six upper-case hex digits red, green, blue of a colour kept as 0x00BBGGRR. -->
<xsl:template name="rgb">
  <xsl:param name="c"/>
  <xsl:variable name="v" select="number($c) + 4294967296 * (number($c) &lt; 0)"/>
  <xsl:variable name="h" select="'0123456789ABCDEF'"/>
  <xsl:value-of select="concat(substring($h, floor($v div 16) mod 16 + 1, 1), substring($h, $v mod 16 + 1, 1),
                               substring($h, floor($v div 4096) mod 16 + 1, 1), substring($h, floor($v div 256) mod 16 + 1, 1),
                               substring($h, floor($v div 1048576) mod 16 + 1, 1), substring($h, floor($v div 65536) mod 16 + 1, 1))"/>
</xsl:template>

<xsl:template name="border">
  <xsl:param name="b"/>
  <xsl:choose>
    <xsl:when test="$b = 4">1px</xsl:when>
    <xsl:when test="$b = 5">1pt</xsl:when>
    <xsl:otherwise>0</xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template match="/">
  <xsl:text>&lt;style type="text/css"&gt;&#13;&#10;.myTable,.myTable td {&#13;&#10;&#9;page-break-after:always;&#13;&#10;&#9;font-family:宋体;font-size:9pt;&#13;&#10;  padding-right:0.5pt;&#13;&#10;  padding-left:0.5pt;&#13;&#10;  padding-top:0.5pt;&#13;&#10;  padding-bottom:0.5pt;&#13;&#10;  border-style:solid;border-width:1px 0 0 1px;&#13;&#10;}&#13;&#10;&lt;/style&gt;&#13;&#10;</xsl:text>
  <xsl:text>&lt;script type="text/javascript"&gt;&#9;function _resizeImage(element){&#9;&#9;maxWidth = element.parentNode.clientWidth;&#9;&#9;maxHeight = element.parentNode.clientHeight;&#9;&#9;if(element.width &gt; maxWidth || element.height &gt; maxHeight) {&#9;&#9;&#9;if(element.width / element.height &gt; maxWidth / maxHeight) {&#9;&#9;&#9;&#9;element.width = maxWidth;&#9;&#9;&#9;} else {&#9;&#9;&#9;&#9;element.height = maxHeight;&#9;&#9;&#9;}&#9;&#9;}&#9;}&lt;/script&gt;&#13;&#10;</xsl:text>
  <xsl:apply-templates select="QzDataPacket/FDataList/TPrnPage"/>
</xsl:template>

<xsl:template match="TPrnPage">
  <xsl:variable name="cols" select="sum(@ColCount)"/>
  <xsl:variable name="list" select="substring-after(ColWidths, ',')"/>
  <xsl:text>&lt;table cellspacing="0" cellpadding="0" border="0" class="myTable" style="border-width:0;width:</xsl:text>
  <xsl:call-template name="width"><xsl:with-param name="rest" select="$list"/><xsl:with-param name="n" select="$cols"/></xsl:call-template>
  <xsl:text>pt"&gt;&#13;&#10;&lt;tr style="height:0px"&gt;</xsl:text>
  <xsl:call-template name="widthrow"><xsl:with-param name="rest" select="$list"/><xsl:with-param name="n" select="$cols"/></xsl:call-template>
  <xsl:text>&#13;&#10;</xsl:text>
  <xsl:for-each select="Rows/TCellRow[not(@PageType = 6)]">
    <xsl:text>&lt;tr style="height:</xsl:text>
    <xsl:variable name="n" select="sum(@Height) * 9"/>
    <xsl:variable name="q" select="floor($n div $base)"/>
    <xsl:variable name="r2" select="2 * ($n - $q * $base)"/>
    <xsl:value-of select="$q + ($r2 &gt; $base or ($r2 = $base and $q mod 2 != 0)) - 2"/>
    <xsl:text>pt"&gt;&#13;&#10;</xsl:text>
    <xsl:apply-templates select="Cells/TCell[position() &lt;= $cols][not(Style/@OftTop) and not(Style/@OftLeft)]"/>
    <xsl:text>&lt;/tr&gt;&#13;&#10;</xsl:text>
  </xsl:for-each>
  <xsl:text>&lt;/table&gt;&#13;&#10;</xsl:text>
</xsl:template>

<xsl:template match="TCell">
  <xsl:variable name="s" select="Style"/>
  <xsl:variable name="er" select="sum($s/@ExtRows)"/>
  <xsl:variable name="ec" select="sum($s/@ExtCols)"/>
  <xsl:variable name="col" select="count(preceding-sibling::TCell) + 1 + $ec"/>
  <!-- a merged cell takes its right and bottom borders from its far corner -->
  <xsl:variable name="corner" select="self::node()[$er &gt; 0 or $ec &gt; 0]/../../following-sibling::TCellRow[$er][$er &gt; 0]/Cells/TCell[$col]/Style
                                      | self::node()[$ec &gt; 0 and $er = 0]/../TCell[$col]/Style"/>
  <xsl:variable name="bl" select="sum($s/@BLeft)"/>
  <xsl:variable name="bt" select="sum($s/@BTop)"/>
  <xsl:variable name="br" select="sum($corner/@BRight) + sum($s/@BRight) * not($corner)"/>
  <xsl:variable name="bb" select="sum($corner/@BBottom) + sum($s/@BBottom) * not($corner)"/>
  <xsl:variable name="horz" select="sum($s/@Horz)"/>
  <xsl:variable name="vert" select="sum($s/@Vert)"/>
  <xsl:text>&lt;td</xsl:text>
  <xsl:if test="$horz != 0 or @Color or $er &gt;= 1 or $ec &gt;= 1 or $vert != 1
                or not($bl = 4 and $bt = 4 and $br != 4 and $br != 5 and $bb != 4 and $bb != 5)">
    <xsl:text> </xsl:text>
    <xsl:if test="$horz != 0">
      <xsl:text>ALIGN="</xsl:text>
      <xsl:choose><xsl:when test="$horz = 1">center</xsl:when><xsl:otherwise>right</xsl:otherwise></xsl:choose>
      <xsl:text>" </xsl:text>
    </xsl:if>
    <xsl:if test="@Color">
      <xsl:text>BGCOLOR="#</xsl:text><xsl:call-template name="rgb"><xsl:with-param name="c" select="@Color"/></xsl:call-template><xsl:text>" </xsl:text>
    </xsl:if>
    <xsl:if test="$ec &gt;= 1">COLSPAN="<xsl:value-of select="$ec + 1"/><xsl:text>" </xsl:text></xsl:if>
    <xsl:if test="$er &gt;= 1">ROWSPAN="<xsl:value-of select="$er + 1"/><xsl:text>" </xsl:text></xsl:if>
    <xsl:if test="not($bl = 4 and $bt = 4 and $br != 4 and $br != 5 and $bb != 4 and $bb != 5)">
      <xsl:text>STYLE="border-width:</xsl:text>
      <xsl:choose>
        <xsl:when test="($bl = 4 or $bl = 5 or $bt = 4 or $bt = 5 or $br = 4 or $br = 5 or $bb = 4 or $bb = 5)">
          <xsl:call-template name="border"><xsl:with-param name="b" select="$bt"/></xsl:call-template><xsl:text> </xsl:text>
          <xsl:call-template name="border"><xsl:with-param name="b" select="$br"/></xsl:call-template><xsl:text> </xsl:text>
          <xsl:call-template name="border"><xsl:with-param name="b" select="$bb"/></xsl:call-template><xsl:text> </xsl:text>
          <xsl:call-template name="border"><xsl:with-param name="b" select="$bl"/></xsl:call-template>
        </xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
      <xsl:text>" </xsl:text>
    </xsl:if>
    <xsl:if test="$vert != 1">
      <xsl:text>VALIGN="</xsl:text>
      <xsl:choose><xsl:when test="$vert = 0">top</xsl:when><xsl:otherwise>bottom</xsl:otherwise></xsl:choose>
      <xsl:text>" </xsl:text>
    </xsl:if>
  </xsl:if>
  <xsl:text> &gt;</xsl:text>
  <xsl:variable name="name" select="@FontName != '' and @FontName != '宋体'"/>
  <xsl:variable name="size" select="@FontSize and @FontSize != 9"/>
  <xsl:choose>
    <xsl:when test="$name or $size or @FontStyle != '' or @FontColor">
      <xsl:text>&lt;font style="</xsl:text>
      <xsl:if test="$name">
        <xsl:text> font-family:</xsl:text><xsl:call-template name="escape"><xsl:with-param name="s" select="@FontName"/></xsl:call-template><xsl:text>;</xsl:text>
      </xsl:if>
      <xsl:if test="$size">font-size:<xsl:value-of select="@FontSize"/><xsl:text>pt;</xsl:text></xsl:if>
      <xsl:if test="contains(@FontStyle, 'B')"><xsl:text>font-weight:bold;</xsl:text></xsl:if>
      <xsl:if test="contains(@FontStyle, 'I')"><xsl:text>font-style:italic;</xsl:text></xsl:if>
      <xsl:text>"</xsl:text>
      <xsl:if test="@FontColor">
        <xsl:text> color="#</xsl:text><xsl:call-template name="rgb"><xsl:with-param name="c" select="@FontColor"/></xsl:call-template><xsl:text>"</xsl:text>
      </xsl:if>
      <xsl:text>&gt;</xsl:text>
      <xsl:call-template name="text"><xsl:with-param name="s" select="@Value"/></xsl:call-template>
      <xsl:text>&lt;/font&gt;</xsl:text>
    </xsl:when>
    <xsl:otherwise><xsl:call-template name="text"><xsl:with-param name="s" select="@Value"/></xsl:call-template></xsl:otherwise>
  </xsl:choose>
  <xsl:text>&lt;/td&gt;&#13;&#10;</xsl:text>
</xsl:template>

</xsl:stylesheet>
